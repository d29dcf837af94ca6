// Frame-rate switching: the event loop that listens to uevents, the pending
// switch with its deadline, and the switch or restore of the display mode.
//
// Times are milliseconds of the monotonic clock (seconds * 1000 +
// nanoseconds / 1000000) kept in a wrapping 32-bit integer; they are only
// compared through the sign of their 32-bit difference, so the wrap every
// 49.7 days does no harm. The monotonic clock, unlike the wall clock, does not
// jump when the time of day is set (by the user, NTP or the network's time),
// so a delay lasts as long as configured; the log's time stamps stay the
// local time of day. A
// pending deadline of 0 means "no switch pending"; a computed deadline of
// exactly 0 is stored as 1.
//
// The loop waits for the socket with a time-out equal to what is left of a
// pending delay; each wake-up drains every queued message before the
// deadline is looked at, unless a stop request arrives meanwhile (it is
// looked at between messages). A hint (re)arms the delay; when it expires
// switch_frame_rate runs with the pending rate (0 = restore). A stop request
// drops any pending switch and restores the refresh rate saved before the
// first switch.
//
// The loop reaches the outside world only through LoopIo (wait and receive),
// the monotonic-clock hook below and the wall-clock hook of daemon_log.h, so
// a test can drive it with crafted messages and controllable clocks.
#ifndef CADENCED_FRAME_RATE_H_
#define CADENCED_FRAME_RATE_H_

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include "daemon/display_mode.h"

namespace voxlet {
namespace cadenced {

// Set to 1 by the stop-signal handler (or a test); read by the event loop.
extern volatile sig_atomic_t stop_requested;

struct SwitchSettings {
  const char* hdmi_dev;    // HDMI transmitter's directory, holds disp_cap
  const char* hdmi_state;  // HDMI connection-state file
  const char* video_mode;  // display-mode file
  int32_t switch_delay_on_ms;
  int32_t switch_delay_off_ms;
};

struct DaemonState {
  int uevent_socket;  // -1 when not open
  ModeList supported_modes;
  DisplayMode current_mode;  // name unused (null)
  uint32_t saved_refresh_hz;     // 0: nothing to restore
  uint32_t pending_rate_q8;      // 0: restore
  int32_t pending_deadline_ms;   // 0: nothing pending
  int32_t last_wake_ms;
  SwitchSettings settings;
};

void daemon_state_init(DaemonState* state, const SwitchSettings& settings);
// Frees the mode list (the socket is closed by uevent_close).
void daemon_state_release(DaemonState* state);

// How the loop waits and receives. `wait` polls `fd` for input for at most
// `timeout_ms` (-1: no limit) and returns what poll returns, with the
// descriptor's revents in *revents; `receive` is recvmsg without blocking.
struct LoopIo {
  int (*wait)(void* context, int fd, int timeout_ms, short* revents);
  ssize_t (*receive)(void* context, int fd, struct msghdr* msg);
  void* context;
};

// The system's LoopIo. The wait is ppoll with `wait_mask` installed for its
// duration, so that stop signals blocked everywhere else are delivered only
// inside the wait and can never slip in between the flag test and the wait.
// A null mask leaves the signal mask alone.
struct SystemLoopContext {
  const sigset_t* wait_mask;
};
LoopIo system_loop_io(SystemLoopContext* context);

// Opens the uevent socket bound with the process id; on failure it stays -1.
void uevent_open(DaemonState* state);
void uevent_close(DaemonState* state);

// Runs until stop_requested; returns at once when the socket is -1.
void event_loop(DaemonState* state, const LoopIo& io);

// Reads the monotonic clock into *ts; 0, or -1 when it cannot be read.
using MonotonicSource = int (*)(struct timespec* ts);
// Replaces the monotonic clock (nullptr restores CLOCK_MONOTONIC).
void set_monotonic_source(MonotonicSource source);

// Monotonic clock in wrapping 32-bit milliseconds (0 if it cannot be read).
int32_t now_ms();

// `later - earlier` as a signed 32-bit difference of wrapping times.
int32_t wrapping_diff_ms(int32_t later, int32_t earlier);
// `now + delay_ms`, wrapping; a result of 0 becomes 1.
int32_t deadline_after(int32_t now, int32_t delay_ms);
// Poll time-out for a deadline: -1 when none is pending, else what is left
// of it after `last_wake` (0 if nothing is).
int poll_timeout_ms(int32_t deadline, int32_t last_wake);

// Handles one received message: the kernel-sender check, the walk, and the
// (re)arming of the pending switch. `length` bytes of `payload` are used.
void handle_uevent(DaemonState* state, const struct msghdr* msg, const char* payload,
                   size_t length);

// Switches to the display mode that best fits `target_q8`, or restores the
// saved refresh rate when it is 0: to a mode of the current resolution with
// exactly that rate if one is listed, else to the best fit for it. HDMI found
// inactive (a state of 0 or less) forgets the saved rate; an unreadable state
// file fails the switch but keeps it.
void switch_frame_rate(DaemonState* state, uint32_t target_q8);

// Rebuilds supported_modes from disp_cap and reads current_mode; 0, or -1
// when the current mode cannot be recognized.
int read_display_modes(DaemonState* state);

}  // namespace cadenced
}  // namespace voxlet

#endif  // CADENCED_FRAME_RATE_H_
