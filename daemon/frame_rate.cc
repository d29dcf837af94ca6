#include "daemon/frame_rate.h"

#include <errno.h>
#include <linux/netlink.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "daemon/daemon_log.h"
#include "daemon/sysfs.h"
#include "daemon/uevent.h"

namespace voxlet {
namespace cadenced {

volatile sig_atomic_t stop_requested = 0;

namespace {

// Room for one SCM_CREDENTIALS message: 24 bytes on 32-bit ARM.
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(struct ucred));
// The first operand limits the check to builds with 4-byte pointers; elsewhere the size may
// differ.
static_assert(sizeof(void*) != 4 || kControlBytes == 24, "32-bit credentials buffer");

// The signed 32-bit value with the bits of `u` (two's complement), written
// without an out-of-range conversion.
int32_t int32_from_wrapping(uint32_t u) {
  // The upper half is shifted down before the cast and back after it: 0xFFFFFFFF becomes
  // INT32_MAX, then INT32_MAX - INT32_MAX - 1 = -1.
  return u <= static_cast<uint32_t>(INT32_MAX)
             ? static_cast<int32_t>(u)
             : static_cast<int32_t>(u - 0x80000000u) - INT32_MAX - 1;
}

int system_monotonic(struct timespec* ts) { return clock_gettime(CLOCK_MONOTONIC, ts) == 0 ? 0 : -1; }

MonotonicSource g_monotonic_source = system_monotonic;

const char* scan_suffix(int32_t interlaced) { return interlaced ? ", interlaced" : ""; }

// Polls the single descriptor and passes on the raw result; on a time-out or an error *revents is
// 0, because the entry starts that way.
int system_wait(void* context, int fd, int timeout_ms, short* revents) {
  const SystemLoopContext* system = static_cast<const SystemLoopContext*>(context);
  struct pollfd entry;
  entry.fd = fd;
  entry.events = POLLIN;
  entry.revents = 0;
  struct timespec limit;
  limit.tv_sec = timeout_ms / 1000;
  // The remainder is below 1000, so the nanoseconds stay under the limit of one second that ppoll
  // accepts: 2050 ms becomes 2 s and 50000000 ns.
  limit.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  int result = ppoll(&entry, 1, timeout_ms < 0 ? nullptr : &limit,
                     system != nullptr ? system->wait_mask : nullptr);
  *revents = entry.revents;
  return result;
}

ssize_t system_receive(void*, int fd, struct msghdr* msg) {
  return recvmsg(fd, msg, MSG_DONTWAIT);
}

// Receives one message into the fixed buffers and handles it; false once the
// queue is empty or the socket fails (EINTR and ENOBUFS, an overrun that the
// kernel reports once, are retried).
bool receive_one(DaemonState* state, const LoopIo& io) {
  char payload[kUeventBufferBytes];
  struct sockaddr_nl source;
  // The buffer is read through cmsghdr pointers, so a plain byte array might be misaligned for
  // them.
  alignas(struct cmsghdr) unsigned char control[kControlBytes];
  struct iovec vector;
  vector.iov_base = payload;
  vector.iov_len = sizeof payload;
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  memset(&source, 0, sizeof source);
  msg.msg_name = &source;
  msg.msg_namelen = sizeof source;
  msg.msg_iov = &vector;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t received;
  // Retrying here keeps an interrupt or an overrun from ending the drain while messages are still
  // queued.
  do {
    received = io.receive(io.context, state->uevent_socket, &msg);
  } while (received < 0 && (errno == EINTR || errno == ENOBUFS));
  if (received < 0) return false;
  size_t length = static_cast<size_t>(received);
  // Both clamps keep later reads inside the local buffers, whatever lengths the injected receive
  // reports.
  if (length > sizeof payload) length = sizeof payload;
  if (msg.msg_controllen > sizeof control) msg.msg_controllen = sizeof control;
  handle_uevent(state, &msg, payload, length);
  // True even when handle_uevent ignored the message, so that one unusable message does not stop
  // the drain.
  return true;
}

// Replaces any earlier pending switch, so the newest hint wins and its delay starts afresh. The
// delay counts from the wake-up that delivered the message, not from the clock at this point.
void arm_pending(DaemonState* state, uint32_t rate_q8, int32_t delay_ms) {
  daemon_log(2, "Delaying switch to %u.%02u Hz by %d ms\n", q8_whole(rate_q8),
             q8_hundredths(rate_q8), delay_ms);
  state->pending_rate_q8 = rate_q8;
  state->pending_deadline_ms = deadline_after(state->last_wake_ms, delay_ms);
}

}  // namespace

void daemon_state_init(DaemonState* state, const SwitchSettings& settings) {
  *state = DaemonState{};
  state->uevent_socket = -1;
  state->settings = settings;
}

void daemon_state_release(DaemonState* state) { mode_list_free(&state->supported_modes); }

// The context pointer is stored, not copied, so it must outlive the returned LoopIo. It may be
// null, which leaves the signal mask alone.
LoopIo system_loop_io(SystemLoopContext* context) {
  return LoopIo{system_wait, system_receive, context};
}

void uevent_open(DaemonState* state) {
  state->uevent_socket = uevent_socket_open(static_cast<uint32_t>(getpid()));
}

// Resetting the descriptor makes a second call harmless and makes event_loop return at once.
void uevent_close(DaemonState* state) {
  if (state->uevent_socket >= 0) close(state->uevent_socket);
  state->uevent_socket = -1;
}

int32_t wrapping_diff_ms(int32_t later, int32_t earlier) {
  // Unsigned subtraction wraps without undefined behaviour. The sign is right as long as the two
  // times lie less than 2^31 ms apart.
  return int32_from_wrapping(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

int32_t deadline_after(int32_t now, int32_t delay_ms) {
  int32_t deadline =
      int32_from_wrapping(static_cast<uint32_t>(now) + static_cast<uint32_t>(delay_ms));
  return deadline == 0 ? 1 : deadline;
}

int poll_timeout_ms(int32_t deadline, int32_t last_wake) {
  if (deadline == 0) return -1;
  // Uses the time of the last wake-up, so the result is what was left at that moment.
  int32_t left = wrapping_diff_ms(deadline, last_wake);
  return left > 0 ? left : 0;
}

void set_monotonic_source(MonotonicSource source) {
  g_monotonic_source = source != nullptr ? source : system_monotonic;
}

int32_t now_ms() {
  struct timespec ts;
  if (g_monotonic_source(&ts) != 0) return 0;
  return int32_from_wrapping(static_cast<uint32_t>(ts.tv_sec) * 1000u +
                             static_cast<uint32_t>(ts.tv_nsec / 1000000));
}

void handle_uevent(DaemonState* state, const struct msghdr* msg, const char* payload,
                   size_t length) {
  // The sender is checked before the payload is looked at, so a message from another process
  // cannot arm a switch.
  if (!uevent_from_kernel(msg)) return;
  UeventCapture capture;
  if (!uevent_walk(payload, length, &capture)) return;
  bool hint = capture.frame_rate_hint != nullptr;
  bool end_hint = capture.frame_rate_end_hint != nullptr;
  // Equal flags mean that neither hint is present or both are; a contradictory message leaves the
  // pending switch as it was.
  if (hint == end_hint) return;
  const SwitchSettings& settings = state->settings;
  if (end_hint) {
    arm_pending(state, 0, settings.switch_delay_off_ms);
    return;
  }
  uint32_t rate_q8;
  if (!frame_rate_hint_to_q8(capture.frame_rate_hint, &rate_q8)) return;
  // A hint whose rate comes out as 0 acts as an end hint, so it takes the off delay.
  arm_pending(state, rate_q8,
              rate_q8 != 0 ? settings.switch_delay_on_ms : settings.switch_delay_off_ms);
}

int read_display_modes(DaemonState* state) {
  const SwitchSettings& settings = state->settings;
  char* capabilities = sysfs_read_attr(settings.hdmi_dev, "disp_cap");
  // Cleared even when the read failed, so a missing capability list gives an empty list and not
  // the previous one. This frees the names, so pointers to earlier modes must not be kept across
  // the call.
  mode_list_clear(&state->supported_modes);
  if (capabilities != nullptr) {
    mode_list_parse(capabilities, &state->supported_modes);
    free(capabilities);
  }
  char* current = sysfs_read_attr(settings.video_mode, nullptr);
  bool recognized = current != nullptr && parse_display_mode(current, &state->current_mode);
  free(current);
  if (!recognized) {
    daemon_log(1, "Failed to recognize current video mode\n");
    return -1;
  }
  return 0;
}

void switch_frame_rate(DaemonState* state, uint32_t target_q8) {
  const bool restore = target_q8 == 0;
  if (!restore) {
    daemon_log(1, "Switching framerate to %u.%02u Hz\n", q8_whole(target_q8),
               q8_hundredths(target_q8));
  } else {
    if (state->saved_refresh_hz == 0) return;
    daemon_log(1, "Restoring old framerate (%u hz)\n", state->saved_refresh_hz);
  }
  long hdmi_state = 0;
  bool state_readable = sysfs_read_long(state->settings.hdmi_state, nullptr, &hdmi_state);
  if (!state_readable || hdmi_state <= 0) {
    daemon_log(1, "HDMI not active, failing\n");
    // A sink found disconnected ends what there was to restore. A state file
    // that cannot be read this time says nothing about the sink, so the
    // saved rate is kept for a later restore.
    if (state_readable) state->saved_refresh_hz = 0;
    return;
  }
  if (read_display_modes(state) != 0) return;
  uint32_t restore_hz = 0;
  if (restore) {
    // Attempted once, whatever the outcome. A saved rate too large for Q8
    // wraps here and then finds no candidate (the scorer refuses 0).
    restore_hz = state->saved_refresh_hz;
    target_q8 = restore_hz * 256u;
    state->saved_refresh_hz = 0;
  }
  const DisplayMode& current = state->current_mode;
  daemon_log(1, "Searching best match display mode for %u x %u @ %u.%02u Hz%s\n",
             static_cast<unsigned>(current.width), static_cast<unsigned>(current.height),
             q8_whole(target_q8), q8_hundredths(target_q8), scan_suffix(current.interlaced));
  // A restore goes back to the refresh rate itself when a mode at the current
  // resolution has it (the mode in use before the first switch, unless the
  // resolution was changed since); the best fit, which favours multiples such
  // as 120 Hz for 60 Hz, only when none has.
  const DisplayMode* best =
      restore ? mode_with_refresh(state->supported_modes, current, restore_hz) : nullptr;
  if (best == nullptr) best = best_display_mode(state->supported_modes, current, target_q8);
  if (best == nullptr) {
    daemon_log(1, "Failed to find a suitable display mode\n");
    return;
  }
  if (display_mode_equal(*best, current)) {
    daemon_log(1, "Current display mode is the best match\n");
    return;
  }
  daemon_log(1, "Switching to best match display mode %u x %u @ %u Hz%s\n",
             static_cast<unsigned>(best->width), static_cast<unsigned>(best->height),
             static_cast<unsigned>(best->refresh_hz), scan_suffix(best->interlaced));
  if (!restore && state->saved_refresh_hz == 0) {
    state->saved_refresh_hz = static_cast<uint32_t>(current.refresh_hz);
  }
  sysfs_write_attr(state->settings.video_mode, best->name);
}

void event_loop(DaemonState* state, const LoopIo& io) {
  if (state->uevent_socket < 0) return;
  while (!stop_requested) {
    short revents = 0;
    int ready = io.wait(io.context, state->uevent_socket,
                        poll_timeout_ms(state->pending_deadline_ms, state->last_wake_ms),
                        &revents);
    state->last_wake_ms = now_ms();
    // POLLERR (a receive-queue overrun) is drained too: the receive reports
    // and clears it, so the wait does not return at once forever. The stop
    // flag is looked at between messages: a sender that keeps the queue full
    // must not hold off a stop signal.
    if (ready > 0 && (revents & (POLLIN | POLLERR)) != 0) {
      while (!stop_requested && receive_one(state, io)) {
      }
    }
    if (state->pending_deadline_ms != 0 &&
        wrapping_diff_ms(state->pending_deadline_ms, state->last_wake_ms) <= 0) {
      state->pending_deadline_ms = 0;
      switch_frame_rate(state, state->pending_rate_q8);
    }
  }
  state->pending_deadline_ms = 0;
  switch_frame_rate(state, 0);
}

}  // namespace cadenced
}  // namespace voxlet
