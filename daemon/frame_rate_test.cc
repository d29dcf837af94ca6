// The event loop driven in-process: crafted uevents delivered at chosen
// times of a fake clock, a temporary folder standing in for sysfs, and the
// log compared line by line with its time stamps (UTC, the clock starting at
// midnight, so a stamp reads as the time since the start).
#include "daemon/frame_rate.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "daemon/testing/fake_uevent.h"
#include "daemon/testing/log_capture.h"
#include "daemon/testing/temp_dir.h"
#include "daemon/uevent.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

// 24 * 60 * 60 * 1000 ms. It is well inside 32 bits, so the clock wraps only in the test that sets
// another base.
constexpr int64_t kMidnightMs = 86400000;  // day 2, 00:00:00.000 UTC

// A discrete-event world: the wait jumps the clock to the next scheduled
// event or to the end of its time-out, whichever comes first.
class FakeWorld {
 public:
  // One scheduled happening. Which members count depends on the kind: message for kMessage, error
  // for kError and call for kCall; kStop needs only its time.
  struct Event {
    int64_t at_ms;
    enum Kind { kMessage, kError, kStop, kCall } kind;
    FakeUevent message;
    int error;
    std::function<void()> call;
  };

  // Inserts by time among the events not yet consumed. upper_bound puts a new event after those
  // with the same time, so events due together run in the order they were added, and tests may
  // schedule out of order.
  void add(Event event) {
    auto it = std::upper_bound(events_.begin() + static_cast<long>(next_), events_.end(), event,
                               [](const Event& a, const Event& b) { return a.at_ms < b.at_ms; });
    events_.insert(it, std::move(event));
  }

  // Stands in for ppoll. It returns 1 with POLLIN when messages or errors are ready, 0 at the end
  // of the time-out, and -1 with EINTR for a stop.
  int wait(int timeout_ms, short* revents) {
    // Recorded on entry, so the list shows what the loop asked for even when an event ends the
    // wait early.
    timeouts.push_back(timeout_ms);
    *revents = 0;
    // Items left undrained make the next wait return at once, as a poll on a readable socket
    // would.
    if (!ready_.empty()) {
      *revents = POLLIN;
      return 1;
    }
    // The bound is inclusive: with the clock at 1000 and a time-out of 100, an event at 1100 is
    // still delivered, and one at 1101 is left for a later wait.
    int64_t limit = timeout_ms < 0 ? INT64_MAX : now_ms + timeout_ms;
    while (next_ < events_.size() && events_[next_].at_ms <= limit) {
      Event& e = events_[next_++];
      // Keeps the clock from running backwards when an event was scheduled for a time already
      // passed.
      now_ms = std::max(now_ms, e.at_ms);
      // Runs inside the wait without waking the loop, so a check or a file change adds neither a
      // time-out nor a receive to the counts.
      if (e.kind == Event::kCall) {
        e.call();
        continue;
      }
      // Imitates a signal that interrupts the wait: the flag is set and revents stays 0, so the
      // loop skips the drain and leaves at its next test.
      if (e.kind == Event::kStop) {
        stop_requested = 1;
        errno = EINTR;
        return -1;
      }
      ready_.push_back(e);
      // Everything due at the same moment is queued together.
      while (next_ < events_.size() && events_[next_].at_ms == e.at_ms &&
             (events_[next_].kind == Event::kMessage || events_[next_].kind == Event::kError)) {
        // A call or stop event at the same moment ends the batch, because it has to be handled by
        // a wait of its own.
        ready_.push_back(events_[next_++]);
      }
      *revents = POLLIN;
      return 1;
    }
    // With no time-out and no events left the loop could never go on; the test fails and the stop
    // flag ends the run instead of hanging.
    if (timeout_ms < 0) {
      ADD_FAILURE() << "the loop waits forever with nothing scheduled";
      stop_requested = 1;
      errno = EINTR;
      return -1;
    }
    // Jumps straight to the end of the time-out, so tests spend no real time waiting.
    now_ms = limit;
    return 0;
  }

  ssize_t receive(struct msghdr* msg) {
    if (++receive_calls > 10000) {
      ADD_FAILURE() << "the drain does not end";
      errno = EAGAIN;
      return -1;
    }
    if (receive_calls == stop_at_receive) stop_requested = 1;
    if (ready_.empty() && flood != nullptr) {
      return static_cast<ssize_t>(deliver_uevent(*flood, msg));
    }
    if (ready_.empty()) {
      errno = persistent_error != 0 ? persistent_error : EAGAIN;
      return -1;
    }
    Event e = ready_.front();
    ready_.pop_front();
    if (e.kind == Event::kError) {
      errno = e.error;
      return -1;
    }
    return static_cast<ssize_t>(deliver_uevent(e.message, msg));
  }

  int64_t base_ms = kMidnightMs;
  int64_t now_ms = 0;  // since base_ms
  int64_t wall_offset_ms = 0;  // the time of day set forward (or back) by this
  int persistent_error = 0;  // returned once the queue is empty, instead of EAGAIN
  // When set, a receive on an empty queue delivers this message instead of
  // failing: a flood that never lets a drain see EAGAIN.
  const FakeUevent* flood = nullptr;
  // The receive of this number (from 1) also raises the stop flag, as the
  // signal handler would in the middle of a drain.
  int stop_at_receive = 0;
  std::vector<int> timeouts;
  int receive_calls = 0;

 private:
  std::vector<Event> events_;
  // Index of the first event not yet consumed; those before it stay in the vector, and add never
  // inserts among them.
  size_t next_ = 0;
  std::deque<Event> ready_;
};

// The clock hook takes no context argument, so the current world is reached through this pointer.
// The fixture sets it before it installs the hook.
FakeWorld* g_world = nullptr;

// The wall clock: the monotonic one moved by whatever the time of day was set to.
int fake_time(struct timeval* tv) {
  int64_t ms = g_world->base_ms + g_world->now_ms + g_world->wall_offset_ms;
  tv->tv_sec = static_cast<time_t>(ms / 1000);
  tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return 0;
}

int fake_monotonic(struct timespec* ts) {
  int64_t ms = g_world->base_ms + g_world->now_ms;
  ts->tv_sec = static_cast<time_t>(ms / 1000);
  ts->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return 0;
}

int fake_wait(void* context, int, int timeout_ms, short* revents) {
  return static_cast<FakeWorld*>(context)->wait(timeout_ms, revents);
}

ssize_t fake_receive(void* context, int, struct msghdr* msg) {
  return static_cast<FakeWorld*>(context)->receive(msg);
}

// Drops the level-2 "adding supported mode" lines from a log.
std::string without_mode_lines(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // The end includes the newline, so kept lines are copied whole; a last line without one runs
    // to the end of the text.
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    if (line.find("adding supported mode") == std::string::npos) out += line;
    start = end;
  }
  return out;
}

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_.write("disp_cap", "1080p24hz\n1080p25hz\n1080p50hz\n1080p60hz*\n720p24hz\n");
    dir_.write("state", "1\n");
    dir_.write("mode", "1080p60hz\n");
    hdmi_dev_ = dir_.path();
    hdmi_state_ = dir_.file("state");
    video_mode_ = dir_.file("mode");
    SwitchSettings settings{hdmi_dev_.c_str(), hdmi_state_.c_str(), video_mode_.c_str(), 100,
                            2000};
    daemon_state_init(&state_, settings);
    state_.uevent_socket = 1000;  // any descriptor: the fake never uses it
    g_world = &world_;
    set_time_source(fake_time);
    set_monotonic_source(fake_monotonic);
    stop_requested = 0;
  }
  void TearDown() override {
    set_time_source(nullptr);
    set_monotonic_source(nullptr);
    g_world = nullptr;
    daemon_state_release(&state_);
    stop_requested = 0;
  }

  // A fresh fake world and daemon state (same settings), for a table's next
  // case.
  void restart() {
    world_ = FakeWorld();
    stop_requested = 0;
    SwitchSettings settings = state_.settings;
    daemon_state_release(&state_);
    daemon_state_init(&state_, settings);
    state_.uevent_socket = 1000;
  }

  void message_at(int64_t at_ms, FakeUevent message) {
    FakeWorld::Event e{at_ms, FakeWorld::Event::kMessage, std::move(message), 0, nullptr};
    world_.add(std::move(e));
  }
  // In these tests rate times duration is 96000: 4000 gives 24.00 Hz, 3840 gives 25.00 Hz and 4004
  // gives 23.97 Hz.
  void hint_at(int64_t at_ms, const std::string& duration) {
    message_at(at_ms, tv_uevent({"FRAME_RATE_HINT=" + duration}));
  }
  void end_hint_at(int64_t at_ms) { message_at(at_ms, tv_uevent({"FRAME_RATE_END_HINT=1"})); }
  void error_at(int64_t at_ms, int error) {
    world_.add(FakeWorld::Event{at_ms, FakeWorld::Event::kError, FakeUevent{}, error, nullptr});
  }
  void stop_at(int64_t at_ms) {
    world_.add(FakeWorld::Event{at_ms, FakeWorld::Event::kStop, FakeUevent{}, 0, nullptr});
  }
  void call_at(int64_t at_ms, std::function<void()> call) {
    world_.add(FakeWorld::Event{at_ms, FakeWorld::Event::kCall, FakeUevent{}, 0, std::move(call)});
  }

  // Passes the world as context to both callbacks; the descriptor number they receive is ignored.
  void run() { event_loop(&state_, LoopIo{fake_wait, fake_receive, &world_}); }

  TempDir dir_;
  std::string hdmi_dev_, hdmi_state_, video_mode_;
  DaemonState state_;
  FakeWorld world_;
};

TEST_F(EventLoopTest, Hint4004SwitchesAfterTheOnDelayAndStopRestores) {
  LogCapture log(2);
  hint_at(1000, "4004");
  // Halfway between switch and stop, so it sees the switched mode and the saved rate before the
  // restore clears them.
  call_at(2000, [&] {
    EXPECT_EQ(dir_.read("mode"), "1080p24hz");
    EXPECT_EQ(state_.saved_refresh_hz, 60u);
  });
  stop_at(3000);
  run();
  EXPECT_EQ(without_mode_lines(log.text()),
            "00:00:01.000 Delaying switch to 23.97 Hz by 100 ms\n"
            "00:00:01.100 Switching framerate to 23.97 Hz\n"
            "00:00:01.100 Searching best match display mode for 1920 x 1080 @ 23.97 Hz\n"
            "00:00:01.100 Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "00:00:03.000 Restoring old framerate (60 hz)\n"
            "00:00:03.000 Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "00:00:03.000 Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  // The name from the list was written back, without the star and without the newline that the
  // file began with.
  EXPECT_EQ(dir_.read("mode"), "1080p60hz");
  EXPECT_EQ(state_.saved_refresh_hz, 0u);
  // Infinite, then what is left of the delay, then infinite again.
  EXPECT_EQ(world_.timeouts, (std::vector<int>{-1, 100, -1}));
}

// 25 and 50 Hz both fit the content, but the doubled rate scores 136 against 128.
TEST_F(EventLoopTest, TwentyFiveHzContentPicksFiftyHz) {
  LogCapture log(1);
  hint_at(1000, "3840");
  stop_at(1500);
  // Added after the stop but due before it; add sorts by time, so the check still runs while the
  // switched mode is in place.
  call_at(1400, [&] { EXPECT_EQ(dir_.read("mode"), "1080p50hz"); });
  run();
  EXPECT_EQ(log.messages(),
            "Switching framerate to 25.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 25.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 50 Hz\n"
            "Restoring old framerate (60 hz)\n"
            "Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
}

// The second hint replaces both the rate and the deadline: 1050 + 100 = 1150, and 25 Hz is never
// switched to.
TEST_F(EventLoopTest, TwoHintsWithinTheDelaySwitchOnceTimedFromTheSecond) {
  LogCapture log(2);
  hint_at(1000, "3840");
  hint_at(1050, "4000");
  stop_at(2000);
  run();
  EXPECT_EQ(without_mode_lines(log.text()),
            "00:00:01.000 Delaying switch to 25.00 Hz by 100 ms\n"
            "00:00:01.050 Delaying switch to 24.00 Hz by 100 ms\n"
            "00:00:01.150 Switching framerate to 24.00 Hz\n"
            "00:00:01.150 Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "00:00:01.150 Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "00:00:02.000 Restoring old framerate (60 hz)\n"
            "00:00:02.000 Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "00:00:02.000 Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  // The second wait asks for 100 ms but ends after 50, when the new hint comes; the third asks for
  // a full 100 again.
  EXPECT_EQ(world_.timeouts, (std::vector<int>{-1, 100, 100, -1}));
}

TEST_F(EventLoopTest, EndHintRestoresAfterTheOffDelayAndASecondDoesNothing) {
  LogCapture log(2);
  hint_at(1000, "4000");
  end_hint_at(2000);
  // One millisecond before the restore is due at 2000 + 2000 = 4000, so the switched mode must
  // still be there.
  call_at(3999, [&] { EXPECT_EQ(dir_.read("mode"), "1080p24hz"); });
  call_at(4500, [&] { EXPECT_EQ(dir_.read("mode"), "1080p60hz"); });
  // This delay ends at 7000, before the stop, but the saved rate is already 0, so only the delay
  // line is logged.
  end_hint_at(5000);
  stop_at(8000);
  run();
  EXPECT_EQ(without_mode_lines(log.text()),
            "00:00:01.000 Delaying switch to 24.00 Hz by 100 ms\n"
            "00:00:01.100 Switching framerate to 24.00 Hz\n"
            "00:00:01.100 Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "00:00:01.100 Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "00:00:02.000 Delaying switch to 0.00 Hz by 2000 ms\n"
            "00:00:04.000 Restoring old framerate (60 hz)\n"
            "00:00:04.000 Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "00:00:04.000 Switching to best match display mode 1920 x 1080 @ 60 Hz\n"
            "00:00:05.000 Delaying switch to 0.00 Hz by 2000 ms\n");
  EXPECT_EQ(world_.timeouts, (std::vector<int>{-1, 100, -1, 2000, -1, 2000, -1}));
}

TEST_F(EventLoopTest, EndHintWithoutASwitchDoesNothing) {
  LogCapture log(2);
  end_hint_at(1000);
  stop_at(5000);
  run();
  EXPECT_EQ(log.text(), "00:00:01.000 Delaying switch to 0.00 Hz by 2000 ms\n");
  // The newline from the fixture is still there, while a written mode name would have none.
  EXPECT_EQ(dir_.read("mode"), "1080p60hz\n");  // never written
}

// Each message is spaced apart so that any one wrongly accepted would log its own delay line with
// a telling time stamp. Only the last may do so.
TEST_F(EventLoopTest, UnusableAndForeignMessagesAreIgnored) {
  LogCapture log(2);
  // Both hints in one message contradict each other, so neither is followed.
  message_at(1000, tv_uevent({"FRAME_RATE_HINT=4000", "FRAME_RATE_END_HINT=1"}));
  // The next three have no usable duration: zero, trailing text and an empty value. They are
  // dropped and do not count as end hints, or a 2000 ms delay would be logged.
  hint_at(1100, "0");
  hint_at(1200, "24x");
  hint_at(1300, "");
  message_at(1400, FakeUevent{uevent_payload({"change@/x", "SUBSYSTEM=usb",
                                              "FRAME_RATE_HINT=4000"})});
  FakeUevent user = tv_uevent({"FRAME_RATE_HINT=4000"});
  // The sender's address and its credentials are tested one at a time, because either one alone
  // must be enough to refuse a message.
  user.port_id = 777;
  message_at(1500, user);
  FakeUevent user_credentials = tv_uevent({"FRAME_RATE_HINT=4000"});
  user_credentials.credentials_pid = 777;
  message_at(1600, user_credentials);
  FakeUevent no_credentials = tv_uevent({"FRAME_RATE_HINT=4000"});
  no_credentials.with_credentials = false;
  message_at(1700, no_credentials);
  // Longer than the receive buffer: the hint at its end is cut off.
  message_at(1800, tv_uevent({"PADDING=" + std::string(1000, 'p'), "FRAME_RATE_HINT=4000"}));
  // A matching event without any hint: both flags are false, so nothing is armed.
  message_at(1900, tv_uevent({}));
  // Without SUBSYSTEM, DEVNAME and ACTION but with a hint: accepted.
  message_at(3000, FakeUevent{uevent_payload({"change@/x", "FRAME_RATE_HINT=4000"})});
  // Comes before the deadline at 3100, so the accepted hint is logged but no switch follows, and
  // the mode file stays as it was.
  stop_at(3050);
  run();
  EXPECT_EQ(log.text(), "00:00:03.000 Delaying switch to 24.00 Hz by 100 ms\n");
  EXPECT_EQ(dir_.read("mode"), "1080p60hz\n");
}

TEST_F(EventLoopTest, HintAboveTheLongestDurationActsAsAnEndHint) {
  LogCapture log(2);
  hint_at(1000, "4000");
  // 96000 * 256 / 49152001 is just under one half of a Q8 unit, so the rate becomes 0 and the off
  // delay applies.
  hint_at(2000, "49152001");
  stop_at(5000);
  run();
  EXPECT_EQ(without_mode_lines(log.text()),
            "00:00:01.000 Delaying switch to 24.00 Hz by 100 ms\n"
            "00:00:01.100 Switching framerate to 24.00 Hz\n"
            "00:00:01.100 Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "00:00:01.100 Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "00:00:02.000 Delaying switch to 0.00 Hz by 2000 ms\n"
            "00:00:04.000 Restoring old framerate (60 hz)\n"
            "00:00:04.000 Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "00:00:04.000 Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
}

// The stop at 2050 falls inside the second hint's delay, which would end at 2100. The log must
// therefore go from the 24 Hz switch straight to the restore, with no line about 25 Hz.
TEST_F(EventLoopTest, StopWhileASwitchIsPendingDropsItAndRestores) {
  LogCapture log(1);
  hint_at(1000, "4000");
  hint_at(2000, "3840");
  stop_at(2050);
  run();
  EXPECT_EQ(log.messages(),
            "Switching framerate to 24.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "Restoring old framerate (60 hz)\n"
            "Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  EXPECT_EQ(dir_.read("mode"), "1080p60hz");
  EXPECT_EQ(state_.pending_deadline_ms, 0);
}

TEST_F(EventLoopTest, HdmiInactiveForgetsTheSavedRate) {
  LogCapture log(1);
  hint_at(1000, "4000");
  // Inactive before the restore falls due at 4000; that attempt fails and drops the saved rate.
  call_at(1500, [&] { dir_.write("state", "0\n"); });
  end_hint_at(2000);
  call_at(4500, [&] {
    EXPECT_EQ(state_.saved_refresh_hz, 0u);
    // Active again for the second end hint, which shows that the missing restore comes from the
    // forgotten rate and not from the state file.
    dir_.write("state", "1\n");
  });
  end_hint_at(5000);
  stop_at(8000);
  run();
  EXPECT_EQ(log.messages(),
            "Switching framerate to 24.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "Restoring old framerate (60 hz)\n"
            "HDMI not active, failing\n");
  // Still the switched mode, because neither end hint led to a write.
  EXPECT_EQ(dir_.read("mode"), "1080p24hz");
}

TEST_F(EventLoopTest, RestoreReturnsToTheSavedRateItselfWhenListed) {
  const struct {
    const char* name;
    const char* disp_cap_at_restore;
    const char* mode_at_restore;  // the mode in use when the restore runs
    const char* restored;
  } cases[] = {
      // 120 Hz would score higher as a best fit for 60 Hz (136 against 128).
      {"the original mode", "1080p24hz\n1080p120hz\n1080p60hz\n", "1080p24hz", "1080p60hz"},
      {"the original mode gone: best fit", "1080p24hz\n1080p120hz\n", "1080p24hz",
       "1080p120hz"},
      {"resolution changed since: the rate at the new one",
       "1080p60hz\n720p24hz\n720p120hz\n720p60hz\n", "720p24hz", "720p60hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    dir_.write("disp_cap", "1080p24hz\n1080p120hz\n1080p60hz*\n");
    dir_.write("mode", "1080p60hz");
    LogCapture log(1);
    hint_at(1000, "4000");
    call_at(1500, [&] {
      EXPECT_EQ(dir_.read("mode"), "1080p24hz");
      dir_.write("disp_cap", c.disp_cap_at_restore);
      dir_.write("mode", c.mode_at_restore);
    });
    end_hint_at(2000);
    stop_at(5000);
    run();
    EXPECT_EQ(dir_.read("mode"), c.restored);
    EXPECT_EQ(state_.saved_refresh_hz, 0u);
  }
}

TEST_F(EventLoopTest, AnUnreadableStateFileKeepsTheSavedRate) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> spoil;  // the state file during a later switch
    const char* mode_after_stop;
  } cases[] = {
      {"missing", [](const TempDir& d) { unlink(d.file("state").c_str()); }, "1080p60hz"},
      {"a folder",
       [](const TempDir& d) {
         unlink(d.file("state").c_str());
         mkdir(d.file("state").c_str(), 0755);
       },
       "1080p60hz"},
      // Readable and not positive: the sink is gone, the saved rate with it.
      {"reads 0", [](const TempDir& d) { d.write("state", "0\n"); }, "1080p24hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    dir_.write("mode", "1080p60hz");
    LogCapture log(1);
    hint_at(1000, "4000");  // 60 Hz saved, 24 Hz written
    call_at(1500, [&] { c.spoil(dir_); });
    hint_at(2000, "3840");  // fails: HDMI not active
    call_at(2500, [&] {
      rmdir(dir_.file("state").c_str());
      dir_.write("state", "1\n");
    });
    stop_at(3000);
    run();
    EXPECT_EQ(dir_.read("mode"), c.mode_after_stop);
  }
}

// Runs four switches that end without a write, for four different reasons, in one loop. The next
// hint being handled each time shows that no failure stops the loop.
TEST_F(EventLoopTest, SwitchFailuresAreLoggedAndTheLoopGoesOn) {
  LogCapture log(1);
  // 20 Hz: no mode at 1080p is a power-of-two multiple of it.
  hint_at(1000, "4800");
  // The current mode is already the best match.
  hint_at(2000, "1600");
  // Unrecognizable current mode: the saved rate is kept.
  call_at(2500, [&] { dir_.write("mode", "garbage"); });
  hint_at(3000, "4000");
  // The HDMI state is a folder (opens, cannot be read): not active.
  call_at(3500, [&] {
    dir_.write("mode", "1080p60hz");
    hdmi_state_ = dir_.path();
    // The string was reassigned, so the old pointer may dangle and the settings need the new one.
    state_.settings.hdmi_state = hdmi_state_.c_str();
  });
  hint_at(4000, "4000");
  // No switch succeeded, so no rate was saved and the restore at the stop logs nothing.
  stop_at(5000);
  run();
  EXPECT_EQ(log.messages(),
            "Switching framerate to 20.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 20.00 Hz\n"
            "Failed to find a suitable display mode\n"
            "Switching framerate to 60.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "Current display mode is the best match\n"
            "Switching framerate to 24.00 Hz\n"
            "Failed to recognize current video mode\n"
            "Switching framerate to 24.00 Hz\n"
            "failed to read sysfs attr from " + dir_.path() + "\n"
            "HDMI not active, failing\n");
  EXPECT_EQ(state_.saved_refresh_hz, 0u);
}

TEST_F(EventLoopTest, ReceiveErrorsEndTheDrainExceptInterruptsAndOverruns) {
  LogCapture log(2);
  // An overrun and an interrupted receive before a hint: retried, so the
  // hint is handled at the same wake-up.
  error_at(1000, ENOBUFS);
  // Due at the same moment as the hint, so the world queues all three for one drain in the order
  // they were added.
  error_at(1000, EINTR);
  hint_at(1000, "4000");
  // From now on every receive on an empty queue fails with EIO: each drain
  // must end at that error rather than repeat it for ever.
  call_at(1500, [&] { world_.persistent_error = EIO; });
  // This switch goes from 24 to 50 Hz while 60 is already saved, so the later restore must still
  // return to 60 and not to 24.
  hint_at(2000, "3840");
  stop_at(3000);
  run();
  EXPECT_EQ(without_mode_lines(log.text()),
            "00:00:01.000 Delaying switch to 24.00 Hz by 100 ms\n"
            "00:00:01.100 Switching framerate to 24.00 Hz\n"
            "00:00:01.100 Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "00:00:01.100 Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "00:00:02.000 Delaying switch to 25.00 Hz by 100 ms\n"
            "00:00:02.100 Switching framerate to 25.00 Hz\n"
            "00:00:02.100 Searching best match display mode for 1920 x 1080 @ 25.00 Hz\n"
            "00:00:02.100 Switching to best match display mode 1920 x 1080 @ 50 Hz\n"
            "00:00:03.000 Restoring old framerate (60 hz)\n"
            "00:00:03.000 Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "00:00:03.000 Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  // Two drains: ENOBUFS, EINTR, hint, EAGAIN; then hint, EIO.
  EXPECT_EQ(world_.receive_calls, 6);
}

TEST_F(EventLoopTest, AStopDuringAFloodEndsTheDrainAtOnce) {
  LogCapture log(1);
  hint_at(1000, "4000");
  // From 2000 on the socket never runs dry; a stop signal arrives at the
  // 50th receive of that drain.
  const FakeUevent flood = tv_uevent({"FRAME_RATE_HINT=4004"});
  int stop_at = 0;
  call_at(1999, [&] {
    world_.flood = &flood;
    stop_at = world_.receive_calls + 50;
    world_.stop_at_receive = stop_at;
  });
  hint_at(2000, "3840");
  run();
  EXPECT_EQ(world_.receive_calls, stop_at);
  EXPECT_EQ(log.messages(),
            "Switching framerate to 24.00 Hz\n"
            "Searching best match display mode for 1920 x 1080 @ 24.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 24 Hz\n"
            "Restoring old framerate (60 hz)\n"
            "Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  EXPECT_EQ(dir_.read("mode"), "1080p60hz");
}

TEST_F(EventLoopTest, SettingTheTimeOfDayDoesNotMoveAPendingSwitch) {
  const struct {
    const char* name;
    int64_t wall_offset_ms;
    const char* switch_stamp;  // the log's local time at the switch
  } cases[] = {
      {"an hour back", -3600000, "23:00:01.100"},
      {"an hour forward", 3600000, "01:00:01.100"},
      {"a day back", -86400000, "00:00:01.100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = FakeWorld();
    stop_requested = 0;
    dir_.write("mode", "1080p60hz");
    LogCapture log(1);
    hint_at(1000, "4000");
    call_at(1050, [&] { world_.wall_offset_ms = c.wall_offset_ms; });
    call_at(1101, [&] { EXPECT_EQ(dir_.read("mode"), "1080p24hz"); });
    stop_at(1500);
    run();
    // The delay ends 100 ms after the hint, whatever the time of day says.
    EXPECT_EQ(world_.timeouts, (std::vector<int>{-1, 100, -1}));
    std::string log_text = log.text();
    EXPECT_EQ(log_text.substr(0, log_text.find('\n') + 1),
              std::string(c.switch_stamp) + " Switching framerate to 24.00 Hz\n");
  }
}

// Places the clock so that the 100 ms delay crosses each edge of the 32-bit count. In the first
// case the hint comes at INT32_MAX - 49 and the deadline wraps to INT32_MIN + 50; a plain
// comparison would call it overdue, while the wrapped difference is 100.
TEST_F(EventLoopTest, DeadlinesAcrossTheClockWrap) {
  const struct {
    const char* name;
    int64_t base_ms;
    int expected_timeout;
  } cases[] = {
      // The 32-bit millisecond count passes INT32_MAX during the delay.
      {"signed wrap", 2147483648LL - 1050, 100},
      // It passes 2^32; the deadline is 50.
      {"unsigned wrap", 4294967296LL - 1050, 100},
      // The deadline is exactly 0, stored as 1: one millisecond later.
      {"deadline zero", 4294967296LL - 1100, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so g_world and the context that run passes still point at the same
    // object.
    world_ = FakeWorld();
    world_.base_ms = c.base_ms;
    // A copy, because daemon_state_init overwrites the whole state, including the settings it
    // would otherwise be reading from.
    SwitchSettings settings = state_.settings;
    daemon_state_init(&state_, settings);
    state_.uevent_socket = 1000;
    // The previous case ended by setting the flag, and without this reset the loop would not wait
    // even once.
    stop_requested = 0;
    dir_.write("mode", "1080p60hz");
    LogCapture log(1);
    hint_at(1000, "4000");
    stop_at(1500);
    run();
    // The last wait has no limit again, which shows that the deadline was cleared after the switch
    // on both sides of the wrap.
    EXPECT_EQ(world_.timeouts, (std::vector<int>{-1, c.expected_timeout, -1}));
    EXPECT_EQ(log.messages().find("Switching framerate to 24.00 Hz\n"), 0u);
    // Frees this case's modes before the next initialization overwrites the list. The release in
    // TearDown then meets an already empty list.
    daemon_state_release(&state_);
  }
}

TEST_F(EventLoopTest, StopBeforeTheFirstWaitAndAClosedSocket) {
  LogCapture log(1);
  // Sets up the state as if a switch from 60 to 24 Hz had been made, so that a restore would be
  // visible.
  state_.saved_refresh_hz = 60;
  dir_.write("mode", "1080p24hz");
  state_.uevent_socket = -1;
  // The saved rate would allow a restore, so the empty log shows that the closed socket ends the
  // loop before that step.
  run();  // returns at once: no wait, no restore
  EXPECT_TRUE(world_.timeouts.empty());
  EXPECT_EQ(log.text(), "");

  state_.uevent_socket = 1000;
  // Set before the loop starts: the flag is tested ahead of the first wait, and the restore after
  // the loop still runs.
  stop_requested = 1;
  run();  // no wait, only the restore
  EXPECT_TRUE(world_.timeouts.empty());
  EXPECT_EQ(log.messages(),
            "Restoring old framerate (60 hz)\n"
            "Searching best match display mode for 1920 x 1080 @ 60.00 Hz\n"
            "Switching to best match display mode 1920 x 1080 @ 60 Hz\n");
  EXPECT_EQ(dir_.read("mode"), "1080p60hz");
}

TEST_F(EventLoopTest, ReadingTheModesTwiceGivesTheSameList) {
  LogCapture log(1);
  ASSERT_EQ(read_display_modes(&state_), 0);
  ASSERT_EQ(state_.supported_modes.count, 5u);
  // Read a second time without a release in between; the count would be 10 if the list were not
  // cleared first.
  ASSERT_EQ(read_display_modes(&state_), 0);
  ASSERT_EQ(state_.supported_modes.count, 5u);
  EXPECT_STREQ(state_.supported_modes.modes[3].name, "1080p60hz");
  EXPECT_EQ(state_.current_mode.refresh_hz, 60);
  EXPECT_EQ(state_.current_mode.width, 1920);

  // No capability list: an empty list, the current mode still read.
  unlink(dir_.file("disp_cap").c_str());
  EXPECT_EQ(read_display_modes(&state_), 0);
  EXPECT_EQ(state_.supported_modes.count, 0u);
  unlink(dir_.file("mode").c_str());
  // Only the unreadable current mode makes the call fail. The capability list is missing here too,
  // which accounts for its second log line.
  EXPECT_EQ(read_display_modes(&state_), -1);
  EXPECT_EQ(log.messages(),
            "failed to read sysfs attr from " + dir_.file("disp_cap") + "\n"
            "failed to read sysfs attr from " + dir_.file("disp_cap") + "\n"
            "failed to read sysfs attr from " + dir_.file("mode") + "\n"
            "Failed to recognize current video mode\n");
}

TEST(DeadlineArithmetic, WrappingDifferencesAndTimeouts) {
  // The two values are neighbours on the 32-bit circle, so INT32_MIN counts as one millisecond
  // after INT32_MAX.
  EXPECT_EQ(wrapping_diff_ms(INT32_MIN, INT32_MAX), 1);
  EXPECT_EQ(wrapping_diff_ms(INT32_MAX, INT32_MIN), -1);
  EXPECT_EQ(wrapping_diff_ms(5, -5), 10);
  EXPECT_EQ(wrapping_diff_ms(-5, 5), -10);
  EXPECT_EQ(deadline_after(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(deadline_after(-100, 100), 1);  // 0 means "none pending"
  EXPECT_EQ(deadline_after(-1, 2), 1);
  // The deadline lies 50 ms before the present, for which the poll time-out is 0 and the loop acts
  // at once.
  EXPECT_EQ(deadline_after(1000, -50), 950);  // a negative delay: already due
  EXPECT_EQ(poll_timeout_ms(0, 12345), -1);
  // From INT32_MAX - 50 it is 51 steps to INT32_MIN and 49 more to the deadline, 100 in all.
  EXPECT_EQ(poll_timeout_ms(INT32_MIN + 49, INT32_MAX - 50), 100);
  // An overdue deadline gives 0 and not -100, since a negative time-out would mean waiting without
  // limit.
  EXPECT_EQ(poll_timeout_ms(100, 200), 0);
  EXPECT_EQ(poll_timeout_ms(100, 100), 0);
}

TEST(UeventSocket, BoundWithTheProcessIdToAllGroupsAndNonBlocking) {
  int fd = uevent_socket_open(static_cast<uint32_t>(getpid()));
  // Some environments refuse such a socket; that is no fault of the code under test, so the test
  // is skipped.
  if (fd < 0) GTEST_SKIP() << "no netlink uevent socket here (errno " << errno << ")";
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int passcred = 0;
  socklen_t size = sizeof passcred;
  // Without this option the kernel attaches no credentials, and messages lacking them are ignored.
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passcred, &size), 0);
  EXPECT_EQ(passcred, 1);
  struct sockaddr_nl address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.nl_pid, static_cast<uint32_t>(getpid()));
  // An empty queue: the receive fails at once with EAGAIN.
  char buffer[16];
  // Uses the same flag as the loop's own receive; EAGAIN is the error that normally ends a drain.
  EXPECT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fd);
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
