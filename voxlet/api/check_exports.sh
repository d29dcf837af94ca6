#!/bin/sh
# Checks the dynamic symbol table of libvoxlet_jni: it must export exactly the
# JNI entry points listed in exports.txt, each under the version node VERS_1.0,
# and nothing else.
#   check_exports.sh <library> <exports.txt>
set -eu
lib=$1
expected=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
# Defined (Ndx not UND), global or weak symbols; the version node itself is an ABS symbol.
readelf -W --dyn-syms "$lib" |
  awk '$5 == "GLOBAL" || $5 == "WEAK" { if ($7 != "UND" && $7 != "ABS") print $8 }' |
  sort > "$actual"
status=0
if grep -v '@@VERS_1.0$' "$actual" >/dev/null; then
  echo "exported without the VERS_1.0 version node:"; grep -v '@@VERS_1.0$' "$actual"; status=1
fi
if ! sed 's/@@VERS_1.0$//' "$actual" | diff -u "$(sort "$expected" > "$actual.want"; echo "$actual.want")" - ; then
  echo "the exported symbols differ from $expected (- expected, + exported)"; status=1
fi
rm -f "$actual.want"
[ $status -eq 0 ] && echo "exports: $(wc -l < "$expected") JNI entry points under VERS_1.0, nothing else"
exit $status
