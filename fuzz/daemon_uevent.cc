// Any bytes as a received uevent: the sender check over hostile control
// data, the payload walk and the hint conversion never crash, and an
// accepted message only ever arms a pending switch.
//
// Input: byte 0 chooses the envelope (bit 0: a well-formed credentials
// message; bit 1: a user port id; bit 2: a user pid in the credentials;
// bit 3: the control bytes are taken from the input instead, byte 1 giving
// their count); the rest is the payload, cut at the receive buffer's size.
#include <linux/netlink.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "daemon/frame_rate.h"
#include "daemon/uevent.h"

namespace {

constexpr size_t kControlBytes = CMSG_SPACE(sizeof(struct ucred));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxlet::cadenced;
  if (size == 0) return 0;
  uint8_t envelope = data[0];
  ++data;
  --size;

  struct sockaddr_nl source;
  memset(&source, 0, sizeof source);
  source.nl_family = AF_NETLINK;
  source.nl_pid = (envelope & 2) ? 1234 : 0;
  alignas(struct cmsghdr) unsigned char control[kControlBytes];
  memset(control, 0, sizeof control);
  size_t control_length = 0;
  if (envelope & 8) {
    control_length = size > 0 ? data[0] % (kControlBytes + 1) : 0;
    if (size > 0) {
      ++data;
      --size;
    }
    if (control_length > size) control_length = size;
    memcpy(control, data, control_length);
    data += control_length;
    size -= control_length;
  } else if (envelope & 1) {
    struct cmsghdr header;
    memset(&header, 0, sizeof header);
    header.cmsg_len = CMSG_LEN(sizeof(struct ucred));
    header.cmsg_level = SOL_SOCKET;
    header.cmsg_type = SCM_CREDENTIALS;
    memcpy(control, &header, sizeof header);
    struct ucred credentials{(envelope & 4) ? 1234 : 0, 0, 0};
    memcpy(control + CMSG_LEN(0), &credentials, sizeof credentials);
    control_length = kControlBytes;
  }

  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = &source;
  msg.msg_namelen = sizeof source;
  msg.msg_control = control;
  msg.msg_controllen = control_length;

  // The payload in a buffer of exactly its length, so reading past it is seen.
  size_t length = size < kUeventBufferBytes ? size : kUeventBufferBytes;
  char* payload = static_cast<char*>(malloc(length > 0 ? length : 1));
  if (payload == nullptr) return 0;
  memcpy(payload, data, length);

  UeventCapture capture;
  if (uevent_walk(payload, length, &capture)) {
    const char* values[] = {capture.frame_rate_hint, capture.frame_rate_end_hint};
    for (const char* value : values) {
      if (value == nullptr) continue;
      if (value < payload || value >= payload + length) abort();
      uint32_t rate_q8 = 0;
      if (frame_rate_hint_to_q8(value, &rate_q8) && rate_q8 > 24576000u) abort();
    }
  }

  SwitchSettings settings{"/nonexistent", "/nonexistent/state", "/nonexistent/mode", 100, 2000};
  DaemonState state;
  daemon_state_init(&state, settings);
  state.last_wake_ms = 1000;
  handle_uevent(&state, &msg, payload, length);
  bool from_kernel = uevent_from_kernel(&msg);
  if (!from_kernel && state.pending_deadline_ms != 0) abort();
  if (from_kernel && !(envelope & 8) && ((envelope & 6) != 0 || !(envelope & 1))) abort();
  if (state.pending_deadline_ms != 0 && state.pending_deadline_ms != 1100 &&
      state.pending_deadline_ms != 3000) {
    abort();
  }
  daemon_state_release(&state);
  free(payload);
  return 0;
}
