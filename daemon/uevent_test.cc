/*
 * Checks the stages a received message passes through: deciding whether the kernel sent it,
 * walking its payload, and turning a captured hint into a rate. The sender tests take a message
 * that is accepted and alter its source address or control data, so a refusal can be traced to
 * that one change. The walk and conversion tests are tables of raw input and expected result, and
 * they compare outputs only when the call reports success. Tests share no state, so they can run
 * in any order.
 */
#include "daemon/uevent.h"

#include <linux/netlink.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon/testing/fake_uevent.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

// Receive buffers laid out as the event loop lays them out.
struct Received {
  char payload[kUeventBufferBytes];
  struct sockaddr_nl source;
  // CMSG_SPACE counts header, data and padding, so exactly one credentials message fits: on
  // x86-64, 16 + 12 bytes padded to 32. The alignment lets the bytes be accessed through a cmsghdr
  // pointer.
  alignas(struct cmsghdr) unsigned char control[CMSG_SPACE(sizeof(struct ucred))];
  struct iovec vector;
  struct msghdr msg;
  size_t length;

  // Wires msg to this object's own buffers, with each length set to the full capacity before
  // delivery. A copied Received would still point into the object it was copied from, so build it
  // in place, as the tests do.
  explicit Received(const FakeUevent& event) {
    memset(&source, 0, sizeof source);
    vector.iov_base = payload;
    vector.iov_len = sizeof payload;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &vector;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    length = deliver_uevent(event, &msg);
  }
};

TEST(UeventFromKernel, OnlyPortIdZeroWithKernelCredentials) {
  FakeUevent kernel = tv_uevent({"FRAME_RATE_HINT=4000"});
  // Each variant copies the accepted message and changes one field, so every condition is shown to
  // be enough on its own for a refusal.
  FakeUevent user_port = kernel;
  user_port.port_id = 4242;
  FakeUevent user_credentials = kernel;
  user_credentials.credentials_pid = getpid();
  FakeUevent no_credentials = kernel;
  no_credentials.with_credentials = false;
  const struct {
    const char* name;
    const FakeUevent& event;
    bool accepted;
  } cases[] = {
      {"kernel", kernel, true},
      {"user port id", user_port, false},
      {"user credentials", user_credentials, false},
      {"no credentials", no_credentials, false},
  };
  for (const auto& c : cases) {
    Received r(c.event);
    EXPECT_EQ(uevent_from_kernel(&r.msg), c.accepted) << c.name;
  }
}

TEST(UeventFromKernel, ControlMessageShapes) {
  Received r(tv_uevent({}));
  // The length the kernel gives a credentials message: CMSG_LEN of a ucred
  // (24 on 32-bit ARM, 28 on x86-64). Any other length is refused.
  struct cmsghdr* header = CMSG_FIRSTHDR(&r.msg);
  // header points into r's control buffer, so the edits below change the message in place. Every
  // field is put back before the next one is altered; otherwise a later refusal could come from an
  // earlier edit.
  ASSERT_EQ(header->cmsg_len, CMSG_LEN(sizeof(struct ucred)));
  header->cmsg_len = CMSG_LEN(sizeof(struct ucred)) - 4;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  header->cmsg_len = CMSG_LEN(sizeof(struct ucred));
  header->cmsg_type = SCM_RIGHTS;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_level = SOL_SOCKET + 1;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  header->cmsg_level = SOL_SOCKET;
  EXPECT_TRUE(uevent_from_kernel(&r.msg));

  // Too short for a control header at all, or a length beyond the data.
  r.msg.msg_controllen = sizeof(struct cmsghdr) - 1;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  r.msg.msg_controllen = CMSG_SPACE(sizeof(struct ucred));
  header->cmsg_len = 4096;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  header->cmsg_len = 0;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
  // A valid length again, so that the missing address is the only reason left to refuse.
  header->cmsg_len = CMSG_LEN(sizeof(struct ucred));

  // No source address delivered.
  r.msg.msg_namelen = 0;
  EXPECT_FALSE(uevent_from_kernel(&r.msg));
}

TEST(UeventFromKernel, TheLastCredentialsMessageCounts) {
  // Two credentials messages in one control buffer: kernel, then a user pid.
  constexpr size_t kOne = CMSG_SPACE(sizeof(struct ucred));
  // Filled by hand because Received has room for one control message only. The second header
  // starts at kOne, the padded size, which is where CMSG_NXTHDR looks for it.
  alignas(struct cmsghdr) unsigned char control[2 * kOne];
  memset(control, 0, sizeof control);
  for (int i = 0; i < 2; ++i) {
    struct cmsghdr header;
    header.cmsg_len = CMSG_LEN(sizeof(struct ucred));
    header.cmsg_level = SOL_SOCKET;
    header.cmsg_type = SCM_CREDENTIALS;
    memcpy(control + i * kOne, &header, sizeof header);
    struct ucred credentials{i == 0 ? 0 : 1234, 0, 0};
    // CMSG_LEN(0) is the offset of the data from the start of its header.
    memcpy(control + i * kOne + CMSG_LEN(0), &credentials, sizeof credentials);
  }
  struct sockaddr_nl source{};
  source.nl_family = AF_NETLINK;
  struct msghdr msg{};
  msg.msg_name = &source;
  msg.msg_namelen = sizeof source;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  EXPECT_FALSE(uevent_from_kernel(&msg));
  // Shortening the length hides the second message without touching its bytes, so the verdict
  // flips only because the kernel's credentials are now the last ones.
  msg.msg_controllen = kOne;  // only the first
  EXPECT_TRUE(uevent_from_kernel(&msg));
}

struct WalkCase {
  const char* name;
  std::string payload;
  bool accepted;
  const char* hint;  // nullptr: not captured
  const char* end_hint;
};

TEST(UeventWalk, AcceptanceTableAndCaptures) {
  // Payloads with embedded NULs pass an explicit size, since a std::string built from a bare
  // literal would stop at the first NUL. In "empty strings" the 22 bytes include the literal's own
  // terminator; in "cut final string" 22 stops just before it, leaving FRAME_RATE_HINT=40
  // unterminated.
  const WalkCase cases[] = {
      {"hint", tv_uevent({"FRAME_RATE_HINT=4004"}).payload, true, "4004", nullptr},
      {"end hint", tv_uevent({"FRAME_RATE_END_HINT=1"}).payload, true, nullptr, "1"},
      {"end hint without value", tv_uevent({"FRAME_RATE_END_HINT"}).payload, true, nullptr, ""},
      {"both", tv_uevent({"FRAME_RATE_HINT=4000", "FRAME_RATE_END_HINT=1"}).payload, true,
       "4000", "1"},
      {"later duplicate wins",
       tv_uevent({"FRAME_RATE_HINT=4000", "FRAME_RATE_HINT=3840"}).payload, true, "3840",
       nullptr},
      {"other subsystem",
       uevent_payload({"change@/devices/x", "SUBSYSTEM=usb", "FRAME_RATE_HINT=4000"}), false,
       nullptr, nullptr},
      {"other device", uevent_payload({"change@/x", "DEVNAME=fb0", "FRAME_RATE_HINT=4000"}),
       false, nullptr, nullptr},
      {"other action", uevent_payload({"add@/x", "ACTION=add", "FRAME_RATE_HINT=4000"}), false,
       nullptr, nullptr},
      {"must-match key without value", uevent_payload({"SUBSYSTEM", "FRAME_RATE_HINT=1"}), false,
       nullptr, nullptr},
      {"must-match keys absent", uevent_payload({"change@/x", "FRAME_RATE_HINT=4000"}), true,
       "4000", nullptr},
      {"keys compared by length", uevent_payload({"SUBSYSTEMS=usb", "FRAME_RATE_HINTS=1"}),
       true, nullptr, nullptr},
      {"value compared whole", uevent_payload({"SUBSYSTEM=tvx"}), false, nullptr, nullptr},
      {"empty strings", std::string("\0\0FRAME_RATE_HINT=1\0\0", 22), true, "1", nullptr},
      {"cut final string is not read", std::string("x@y\0FRAME_RATE_HINT=40", 22), true,
       nullptr, nullptr},
      {"empty payload", std::string(), true, nullptr, nullptr},
  };
  for (const WalkCase& c : cases) {
    // Starts with non-null junk, so the walk has to clear a capture whose key is absent; a
    // leftover "stale" would not match the expected nullptr.
    UeventCapture capture{"stale", "stale"};
    bool accepted = uevent_walk(c.payload.data(), c.payload.size(), &capture);
    EXPECT_EQ(accepted, c.accepted) << c.name;
    if (!accepted) continue;
    // EXPECT_STREQ treats null and "" as different, which keeps an absent key apart from one that
    // has no value.
    EXPECT_STREQ(capture.frame_rate_hint, c.hint) << c.name;
    EXPECT_STREQ(capture.frame_rate_end_hint, c.end_hint) << c.name;
  }
}

TEST(FrameRateHint, DurationsToQ8Rates) {
  const struct {
    const char* value;
    bool usable;
    uint32_t rate_q8;
  } cases[] = {
      {"4000", true, 6144},       // 24.00 Hz
      {"4004", true, 6138},       // 23.97 Hz
      {"3840", true, 6400},       // 25.00 Hz
      {"1600", true, 15360},      // 60.00 Hz
      {"49152000", true, 1},      // the longest duration that is not a restore
      {"49152001", true, 0},      // above it: rate 0, a restore
      {"4294967295", true, 0},
      {"99999999999999999999999", true, 0},  // out of range
      {"0", false, 0},
      {"", false, 0},
      {"24x", false, 0},
      {"4000 ", false, 0},
      {"x", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a conversion that reports success without storing a rate fails.
    // Worked row: 4004 gives (24576000 + 2002) / 4004 = 6138; at 49152001 the dividend is
    // 49152000, one less than the divisor, hence 0.
    uint32_t rate = 12345;
    EXPECT_EQ(frame_rate_hint_to_q8(c.value, &rate), c.usable) << c.value;
    if (c.usable) {
      EXPECT_EQ(rate, c.rate_q8) << c.value;
    }
  }
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
