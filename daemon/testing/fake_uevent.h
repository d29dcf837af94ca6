// Crafted uevent messages for in-process tests: the payload strings, the
// netlink source address and the credentials a receive would deliver.
#ifndef CADENCED_TESTING_FAKE_UEVENT_H_
#define CADENCED_TESTING_FAKE_UEVENT_H_

#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string>

namespace voxlet {
namespace cadenced {

// A message as the kernel's "tv" device sends it, unless changed.
struct FakeUevent {
  std::string payload;
  uint32_t port_id = 0;         // netlink source port id (0: the kernel)
  bool with_credentials = true;
  pid_t credentials_pid = 0;    // 0: the kernel
};

// Joins strings into a payload, each NUL-terminated.
inline std::string uevent_payload(std::initializer_list<std::string> strings) {
  std::string payload;
  for (const std::string& s : strings) {
    payload += s;
    payload += '\0';
  }
  return payload;
}

// A change event of the tv device carrying `pairs` after its usual keys.
inline FakeUevent tv_uevent(std::initializer_list<std::string> pairs) {
  FakeUevent event;
  event.payload = uevent_payload({"change@/devices/virtual/tv/tv", "ACTION=change",
                                  "DEVPATH=/devices/virtual/tv/tv", "SUBSYSTEM=tv",
                                  "DEVNAME=tv"});
  for (const std::string& p : pairs) {
    event.payload += p;
    event.payload += '\0';
  }
  return event;
}

// Fills what recvmsg would into the buffers that `msg` points at; returns
// the received length (the payload cut to the data buffer).
inline size_t deliver_uevent(const FakeUevent& event, struct msghdr* msg) {
  if (msg->msg_name != nullptr && msg->msg_namelen >= sizeof(struct sockaddr_nl)) {
    struct sockaddr_nl source;
    memset(&source, 0, sizeof source);
    source.nl_family = AF_NETLINK;
    source.nl_pid = event.port_id;
    source.nl_groups = 1;
    memcpy(msg->msg_name, &source, sizeof source);
    msg->msg_namelen = sizeof source;
  }
  size_t controllen = 0;
  if (event.with_credentials && msg->msg_controllen >= CMSG_SPACE(sizeof(struct ucred))) {
    struct cmsghdr* header = CMSG_FIRSTHDR(msg);
    header->cmsg_len = CMSG_LEN(sizeof(struct ucred));
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    struct ucred credentials;
    credentials.pid = event.credentials_pid;
    credentials.uid = 0;
    credentials.gid = 0;
    memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
    controllen = CMSG_SPACE(sizeof(struct ucred));
  }
  msg->msg_controllen = controllen;
  size_t length = event.payload.size();
  if (length > msg->msg_iov[0].iov_len) length = msg->msg_iov[0].iov_len;
  memcpy(msg->msg_iov[0].iov_base, event.payload.data(), length);
  return length;
}

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_TESTING_FAKE_UEVENT_H_
