/*
 * Receives device events over netlink and picks the frame rate hints out of them.
 * uevent_socket_open prepares the socket, uevent_from_kernel judges the sender from a filled
 * msghdr, uevent_walk filters the payload and captures values, and frame_rate_hint_to_q8 converts
 * one captured value. The sender check relies on the credentials option set when the socket is
 * opened.
 */
#include "daemon/uevent.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace voxlet {
namespace cadenced {

namespace {

enum class RuleKind { kMustMatch, kCapture };

struct UeventRule {
  const char* key;
  RuleKind kind;
  const char* value;                    // the required value of a must-match rule
  const char* UeventCapture::*capture;  // where a capture rule stores its value
};

// uevent_walk compares each payload string with every row. A new capture row also needs its field
// reset at the start of uevent_walk, or a value from an earlier message could remain.
constexpr UeventRule kRules[] = {
    {"SUBSYSTEM", RuleKind::kMustMatch, "tv", nullptr},
    {"DEVNAME", RuleKind::kMustMatch, "tv", nullptr},
    {"ACTION", RuleKind::kMustMatch, "change", nullptr},
    {"FRAME_RATE_HINT", RuleKind::kCapture, nullptr, &UeventCapture::frame_rate_hint},
    {"FRAME_RATE_END_HINT", RuleKind::kCapture, nullptr, &UeventCapture::frame_rate_end_hint},
};

}  // namespace

int uevent_socket_open(uint32_t port_id) {
  int fd = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN. A refusal is ignored and the socket keeps its default
  // buffer size.
  int size = kUeventSocketBufferBytes;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  // Without SO_PASSCRED no credentials arrive with a message, and uevent_from_kernel would reject
  // them all.
  int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  struct sockaddr_nl address;
  memset(&address, 0, sizeof address);
  address.nl_family = AF_NETLINK;
  address.nl_pid = port_id;
  // With all 32 group bits set, messages from senders other than the kernel can arrive too, hence
  // the separate sender check.
  address.nl_groups = 0xFFFFFFFFu;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

bool uevent_from_kernel(const struct msghdr* msg) {
  if (msg->msg_name == nullptr || msg->msg_namelen < sizeof(struct sockaddr_nl)) return false;
  struct sockaddr_nl source;
  memcpy(&source, msg->msg_name, sizeof source);

  // The credentials message is CMSG_LEN(sizeof(struct ucred)) bytes long: 24
  // on 32-bit ARM (12-byte header), 28 on x86-64 (16-byte header).
  const unsigned char* control = static_cast<const unsigned char*>(msg->msg_control);
  size_t control_length = control != nullptr ? msg->msg_controllen : 0;
  bool have_credentials = false;
  struct ucred credentials;
  size_t offset = 0;
  // offset never passes control_length, so the unsigned subtraction cannot wrap.
  while (control_length - offset >= sizeof(struct cmsghdr)) {
    struct cmsghdr header;
    memcpy(&header, control + offset, sizeof header);
    if (header.cmsg_len < sizeof(struct cmsghdr) || header.cmsg_len > control_length - offset) {
      break;
    }
    if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SCM_CREDENTIALS &&
        header.cmsg_len == CMSG_LEN(sizeof(struct ucred))) {
      memcpy(&credentials, control + offset + CMSG_LEN(0), sizeof credentials);
      have_credentials = true;
    }
    // Headers start at aligned offsets: on x86-64 a 28-byte message advances by 32. If the padding
    // does not fit, the walk ends but credentials already copied still count.
    size_t step = CMSG_ALIGN(header.cmsg_len);
    if (step > control_length - offset) break;
    offset += step;
  }
  // have_credentials is tested first because credentials is uninitialised until a matching message
  // was copied.
  return have_credentials && source.nl_pid == 0 && credentials.pid == 0;
}

// The captured pointers point into payload and last only as long as it does. On false, capture may
// already hold values from strings before the mismatch. A must-match key that is absent does not
// reject the message; a different value does.
bool uevent_walk(const char* payload, size_t length, UeventCapture* capture) {
  capture->frame_rate_hint = nullptr;
  capture->frame_rate_end_hint = nullptr;
  size_t offset = 0;
  while (offset < length) {
    const char* text = payload + offset;
    const char* terminator = static_cast<const char*>(memchr(text, '\0', length - offset));
    if (terminator == nullptr) break;  // cut by the receive buffer
    size_t text_length = static_cast<size_t>(terminator - text);
    offset += text_length + 1;
    const char* equals = static_cast<const char*>(memchr(text, '=', text_length));
    // A string without '=', such as the leading "change@/devices/virtual/tv/tv", is all key with
    // an empty value and matches no rule.
    size_t key_length = equals != nullptr ? static_cast<size_t>(equals - text) : text_length;
    const char* value = equals != nullptr ? equals + 1 : terminator;
    for (const UeventRule& rule : kRules) {
      if (strlen(rule.key) != key_length || memcmp(rule.key, text, key_length) != 0) continue;
      if (rule.kind == RuleKind::kMustMatch) {
        // The terminator was found within length, so strcmp stays inside the payload.
        if (strcmp(value, rule.value) != 0) return false;
      } else {
        capture->*rule.capture = value;  // a later duplicate overwrites
      }
    }
  }
  return true;
}

// Rounds to nearest by adding half the divisor: "3203" gives (24576000 + 1601) / 3203 = 7673,
// where plain division gives 7672. On false, rate_q8 is left untouched.
bool frame_rate_hint_to_q8(const char* value, uint32_t* rate_q8) {
  char* end = nullptr;
  // Out of range gives ULONG_MAX, a duration far above 49152000: rate 0.
  unsigned long duration = strtoul(value, &end, 10);
  // Text without digits converts to 0 and is refused here, which also rules out division by zero;
  // trailing characters, even a line end, are refused too.
  if (duration == 0 || *end != '\0') return false;
  // duration / 2 <= ULONG_MAX / 2, so the sum fits an unsigned long and the
  // quotient is at most 24576000.
  *rate_q8 = static_cast<uint32_t>((24576000ul + duration / 2) / duration);
  return true;
}

}  // namespace cadenced
}  // namespace voxlet
