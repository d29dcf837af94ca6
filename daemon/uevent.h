// Kernel uevents: the netlink socket, the checks that accept only messages
// from the kernel, and the walk over a message's payload.
//
// A uevent payload is a run of NUL-terminated strings: a header
// ("action@devpath") and then KEY=VALUE pairs. The acceptance table is
// applied in order: SUBSYSTEM, DEVNAME and ACTION, when present, must be
// "tv", "tv" and "change"; FRAME_RATE_HINT and FRAME_RATE_END_HINT are
// captured. FRAME_RATE_HINT is the duration of one video frame in units of
// 1/96000 s (4000 for 24 Hz, 4004 for 23.976 Hz, 3840 for 25 Hz).
#ifndef CADENCED_UEVENT_H_
#define CADENCED_UEVENT_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

namespace voxlet {
namespace cadenced {

// Receive buffer of one message; longer messages are cut there.
constexpr size_t kUeventBufferBytes = 1024;
// Socket receive buffer, forced.
constexpr int kUeventSocketBufferBytes = 16384;

// Opens the uevent socket: PF_NETLINK datagrams (close-on-exec) of
// NETLINK_KOBJECT_UEVENT, SO_RCVBUFFORCE 16384 and SO_PASSCRED 1 (results
// ignored), bound with `port_id` and all 32 groups, then non-blocking.
// Returns the descriptor, or -1.
int uevent_socket_open(uint32_t port_id);

// True when a received message comes from the kernel: its netlink source
// address (msg_name, msg_namelen) has port id 0 and its control data holds
// SCM_CREDENTIALS of the exact size of one struct ucred with process id 0
// (the last such control message counts). Control messages are walked with
// bounds checks against msg_controllen, never trusting their lengths.
bool uevent_from_kernel(const struct msghdr* msg);

// Values captured from one message (pointers into its payload, NUL-ended).
struct UeventCapture {
  const char* frame_rate_hint;      // null when absent
  const char* frame_rate_end_hint;  // null when absent
};

// Walks `length` bytes of payload; false when a must-match key has another
// value (the message is rejected), else true with the captured values. A
// final string that is not terminated within `length` (a message cut by the
// receive buffer) is not looked at, so a cut value is never acted on.
bool uevent_walk(const char* payload, size_t length, UeventCapture* capture);

// Converts a FRAME_RATE_HINT value to a Q8 rate, rounded to nearest:
//   rate = (24576000 + duration / 2) / duration      (24576000 = 96000 * 256)
// False (the message is ignored) when the number is 0 or is followed by any
// character. A duration above 49152000 gives the rate 0 (a restore).
bool frame_rate_hint_to_q8(const char* value, uint32_t* rate_q8);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_UEVENT_H_
