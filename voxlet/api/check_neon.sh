#!/bin/sh
# Checks that a 32-bit ARM build of the library runs NEON code in its hot
# loops: the network dot products (vmull.s16 / vmull.s8 with vaddw) and the
# front end's window and power spectrum (vmull.s16), as armeabi-v7a devices
# run them. Prints how often each form occurs.
#   check_neon.sh OBJDUMP LIBRARY
set -eu
objdump=$1
lib=$2
asm=$("$objdump" -d "$lib")
status=0
for form in vmull.s16 vmull.s8 vaddw.s16 vmovn.i32; do
  n=$(printf '%s\n' "$asm" | grep -c "	$form" || true)
  echo "$form: $n"
  if [ "$n" -eq 0 ]; then
    echo "check_neon: no $form in $lib (built without NEON?)" >&2
    status=1
  fi
done
exit $status
