// Black-box tests of the built cadenced binary: command line, kill
// procedure, daemon mode with its PID file, configuration candidates, a
// foreground run against a folder standing in for sysfs, and the binary's
// dynamic dependencies. In a cross build the binary runs through the
// emulator named at configure time.
#include <elf.h>
#include <linux/netlink.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cadenced_under_test.h"
#include "daemon/testing/temp_dir.h"
#include "daemon/uevent.h"
#include "gtest/gtest.h"

namespace voxlet {
namespace cadenced {
namespace {

constexpr int kTimeoutMs = 20000;  // generous: qemu on a busy 2-core machine

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

struct Outcome {
  int status;  // exit status, or -signal when killed by one
  std::string out;
  std::string err;
};

// A started cadenced with pipes on its standard output and error.
class Started {
 public:
  // `in_child` runs in the new process just before it executes the binary.
  explicit Started(const std::vector<std::string>& args, void (*in_child)() = nullptr) {
    std::vector<std::string> argv{CADENCED_LAUNCHER};
    argv.push_back(CADENCED_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (in_child != nullptr) in_child();
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(&a[0]);
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Started() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  pid_t pid() const { return pid_; }

  // Reads both pipes to their end and reaps the process.
  Outcome finish() {
    Outcome outcome{-1000, "", ""};
    int64_t deadline = monotonic_ms() + kTimeoutMs;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      int left = static_cast<int>(deadline - monotonic_ms());
      if (left <= 0 || poll(fds, 2, left) <= 0) {
        ADD_FAILURE() << "no end of output within " << kTimeoutMs << " ms";
        kill(pid_, SIGKILL);
        break;
      }
      for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fd);
          fd = -1;
        }
      }
    }
    outcome.status = reap(pid_);
    reaped_ = true;
    return outcome;
  }

  // Waits for a process (a child of this one) and decodes its status.
  static int reap(pid_t pid) {
    int64_t deadline = monotonic_ms() + kTimeoutMs;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) return -1000;
      if (monotonic_ms() > deadline) {
        ADD_FAILURE() << "process " << pid << " did not end";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      sleep_ms(5);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

Outcome run_to_end(const std::vector<std::string>& args, void (*in_child)() = nullptr) {
  return Started(args, in_child).finish();
}

// True when `pid` has a NETLINK_KOBJECT_UEVENT socket bound with its pid as
// port id (it binds before installing its stop handlers).
bool uevent_socket_bound(pid_t pid) {
  std::ifstream in("/proc/net/netlink");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sk, protocol, port;
    fields >> sk >> protocol >> port;
    if (protocol == std::to_string(NETLINK_KOBJECT_UEVENT) && port == std::to_string(pid)) {
      return true;
    }
  }
  return false;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), 0 if gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Bits of the stop signals set in the "SigCgt:" line of /proc/<pid>/status.
bool catches_stop_signals(pid_t pid) {
  unsigned long long wanted = 0;
  for (int sig : kStopSignals) wanted |= 1ull << (sig - 1);
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
    }
  }
  return false;
}

// True once the daemon `pid` waits for uevents with its stop handlers in
// place: its socket is bound, it catches the stop signals, and it has been
// seen asleep several times in a row (the wait is the only place it blocks
// after binding). Under qemu-user the caught-signal mask shows the
// emulator's own handlers from the start, so the socket and the sleep are
// what tell there. False if it ended or the time ran out.
bool wait_until_listening(pid_t pid) {
  int64_t deadline = monotonic_ms() + kTimeoutMs;
  int asleep = 0;
  while (monotonic_ms() < deadline) {
    char state = process_state(pid);
    if (state == 0 || state == 'Z' || state == 'X') return false;
    bool ready = state == 'S' && uevent_socket_bound(pid) && catches_stop_signals(pid);
    asleep = ready ? asleep + 1 : 0;
    if (asleep >= 5) return true;
    sleep_ms(10);
  }
  return false;
}

bool netlink_uevents_available() {
  int fd = uevent_socket_open(0);  // port id chosen by the kernel
  if (fd < 0) return false;
  close(fd);
  return true;
}

#define SKIP_WITHOUT_NETLINK()                                                   \
  do {                                                                           \
    if (!netlink_uevents_available())                                            \
      GTEST_SKIP() << "cannot bind a netlink uevent socket here; the daemon "    \
                      "would end at once";                                       \
  } while (0)

// The log without the "HH:MM:SS.mmm " prefixes, after checking their shape.
bool has_time_prefix(const std::string& line) {
  const char shape[] = "00:00:00.000 ";
  if (line.size() < sizeof shape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof shape; ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

std::string strip_time_prefixes(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    EXPECT_TRUE(has_time_prefix(line)) << line;
    out += (line.size() >= 13 ? line.substr(13) : line) + "\n";
  }
  return out;
}

const char kHelp[] =
    "cadence daemon version 0.1.0\n"
    "usage: " CADENCED_BINARY " [options] [config-file]\n"
    "\t-D\tdaemonize the program\n"
    "\t-p FILE\twrite PID to file when running as daemon\n"
    "\t-k\tkill the running daemon\n"
    "\t-h\tdisplay this help\n"
    "\t-v\tverbose info about what's cooking\n"
    "\t-V\tdisplay program version\n";
const char kVersionLine[] = "cadence daemon version 0.1.0\n";

TEST(CadencedCli, HelpAndVersionPrintAndEndWith255) {
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-h"}, kHelp},
      {{"-V"}, kVersionLine},
      {{"-V", "-h"}, kVersionLine},  // acts at once
      {{"-v", "-k", "-h", "-k"}, kHelp},
      {{"-p", "/nonexistent/pid", "-V"}, kVersionLine},
  };
  for (const auto& c : cases) {
    Outcome o = run_to_end(c.args);
    EXPECT_EQ(o.status, 255) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, "") << c.args[0];
  }
  // A rejected option is skipped (getopt says why on standard error).
  Outcome o = run_to_end({"-x", "-V"});
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.out, kVersionLine);
  EXPECT_NE(o.err.find("-- 'x'"), std::string::npos) << o.err;
}

TEST(CadencedCli, KillRefusesBadPidFiles) {
  TempDir dir;
  const struct {
    const char* contents;  // nullptr: no file
    const char* err;
  } cases[] = {
      {"0", "failed to kill daemon pid 0\n"},
      {"1", "failed to kill daemon pid 1\n"},
      {"", "failed to kill daemon pid -1\n"},
      {"garbage", "failed to kill daemon pid 0\n"},
      // Would be -1 as a pid_t: signal every process.
      {"4294967295", "failed to kill daemon pid -1\n"},
      {"-1", "failed to kill daemon pid -1\n"},
      {"0x7fffffff", nullptr},  // a pid that surely does not exist: kill fails
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string pid_file = dir.file("pid");
    unlink(pid_file.c_str());
    std::string expected;
    if (c.contents != nullptr) {
      dir.write("pid", c.contents);
      expected = c.err != nullptr ? c.err : "failed to kill daemon pid 2147483647\n";
    } else {
      expected = "failed to read pid from file '" + pid_file + "'\n";
    }
    Outcome o = run_to_end({"-k", "-p", pid_file});
    EXPECT_EQ(o.status, 255) << (c.contents ? c.contents : "(no file)");
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(o.out, "");
    if (c.contents != nullptr) {
      EXPECT_EQ(dir.read("pid"), c.contents);  // never deleted
    }
  }
}

TEST(CadencedCli, KillSendsSigintToTheLiveProcess) {
  TempDir dir;
  for (bool with_daemonize : {false, true}) {
    SCOPED_TRACE(with_daemonize ? "-D -k" : "-k");
    pid_t target = fork();
    if (target == 0) {
      for (;;) pause();
    }
    ASSERT_GT(target, 0);
    std::string pid_text = std::to_string(target) + "\n";
    std::string pid_file = dir.write("pid", pid_text);
    std::vector<std::string> args{"-k", "-p", pid_file};
    if (with_daemonize) args.insert(args.begin(), "-D");
    Outcome o = run_to_end(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Started::reap(target), -SIGINT);
    // -k with -D neither forks nor writes a PID file.
    EXPECT_EQ(dir.read("pid"), pid_text);
  }
}

class CadencedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("sysfs/.keep", "");
    mkdir(dir_.file("sysfs").c_str(), 0755);
    dir_.write("sysfs/disp_cap", "1080p24hz\n1080p50hz\n1080p60hz*\n");
    dir_.write("sysfs/state", "1\n");
    dir_.write("sysfs/mode", "1080p60hz\n");
    config_ = dir_.write("cadenced.ini",
                         "hdmi.dev = " + dir_.file("sysfs") + "\n"
                         "hdmi.state = " + dir_.file("sysfs/state") + "\n"
                         "video.mode = " + dir_.file("sysfs/mode") + "\n"
                         "switch.delay.on = 10\n"
                         "switch.delay.off = 20\n");
  }
  TempDir dir_;
  std::string config_;
};

TEST_F(CadencedRunTest, ForegroundRunStopsCleanlyOnEachStopSignal) {
  SKIP_WITHOUT_NETLINK();
  for (int sig : kStopSignals) {
    SCOPED_TRACE(strsignal(sig));
    Started run({"-v", config_});
    ASSERT_TRUE(wait_until_listening(run.pid()));
    kill(run.pid(), sig);
    Outcome o = run.finish();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(strip_time_prefixes(o.out), "loading config file '" + config_ + "'\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(dir_.read("sysfs/mode"), "1080p60hz\n");  // nothing to restore
  }
}

TEST_F(CadencedRunTest, ConfigurationCandidates) {
  SKIP_WITHOUT_NETLINK();
  std::string missing = dir_.file("missing.ini");
  // The first is missing, the second is used.
  Started run({"-v", missing, config_});
  ASSERT_TRUE(wait_until_listening(run.pid()));
  kill(run.pid(), SIGINT);
  Outcome o = run.finish();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "failed to load config file '" + missing + "'\n");
  EXPECT_EQ(strip_time_prefixes(o.out), "loading config file '" + missing + "'\n"
                                        "loading config file '" + config_ + "'\n");
}

TEST_F(CadencedRunTest, VerboseRunReportsConfigurationProblems) {
  const std::string sysfs = dir_.file("sysfs");
  const std::string good = "hdmi.dev = " + sysfs + "\nhdmi.state = " + sysfs + "/state\n"
                           "video.mode = " + sysfs + "/mode\n";
  mkdir(dir_.file("folder").c_str(), 0755);
  const std::string enoent = "No such file or directory";
  const struct {
    const char* name;
    std::string config;    // the file's text; or, if `path` is set, ignored
    std::string path;      // a configuration path given as it is
    std::string problems;  // logged after "loading config file"
    bool defaults_follow;  // then only problems of the default paths
  } cases[] = {
      {"unknown keys, in file order", good + "hdmi.devv = x\nswitch.delay = 5\nhdmi.devv = y\n", "",
       "unknown config key 'hdmi.devv' ignored\n"
       "unknown config key 'switch.delay' ignored\n",
       false},
      {"delays that are no numbers", good + "switch.delay.on = soon\nswitch.delay.off = 12 ms\n", "",
       "switch.delay.on 'soon' is not a number: read as 0\n"
       "switch.delay.off '12 ms' is not a number: read as 12\n",
       false},
      {"missing paths",
       "hdmi.dev = " + dir_.file("none") + "\nhdmi.state = " + dir_.file("none/state") +
           "\nvideo.mode =\nswitch.delay.on = -5\n",
       "",
       "hdmi.dev '" + dir_.file("none") + "': '" + dir_.file("none/disp_cap") +
           "' cannot be read: " + enoent + "\n"
           "hdmi.state '" + dir_.file("none/state") + "' cannot be read: " + enoent + "\n"
           "video.mode '' cannot be read and written: " + enoent + "\n",
       false},
      // The delays still read as numbers; the paths name files that do not exist.
      {"carriage-return line ends",
       "hdmi.dev = " + sysfs + "\r\nswitch.delay.on = 50\r\nswitch.delay.off = 60\r\n", "",
       "hdmi.dev '" + sysfs + "\\r': '" + sysfs + "\\r/disp_cap' cannot be read: " + enoent + "\n",
       true},
      {"a folder as the file", "", dir_.file("folder"),
       "config file '" + dir_.file("folder") + "' is a directory: no settings read from it\n", true},
      {"an endless file", "", "/dev/zero",
       "config file '/dev/zero' is longer than 1048576 bytes: the rest is ignored\n", true},
  };
  const char* default_paths[] = {"hdmi.dev '/sys/class/amhdmitx/amhdmitx0'",
                                 "hdmi.state '/sys/class/switch/hdmi/state'",
                                 "video.mode '/sys/class/display/mode'"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string config = c.path.empty() ? dir_.write("problems.ini", c.config) : c.path;
    for (bool verbose : {true, false}) {
      std::vector<std::string> args{config};
      if (verbose) args.insert(args.begin(), "-v");
      Started run(args);
      // The problems are reported, and the daemon goes on with what it read
      // (it ends by itself only where no uevent socket can be had).
      if (wait_until_listening(run.pid())) kill(run.pid(), SIGTERM);
      Outcome o = run.finish();
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      if (!verbose) {
        EXPECT_EQ(o.out, "");
        continue;
      }
      std::string expected = "loading config file '" + config + "'\n" + c.problems;
      std::string log = strip_time_prefixes(o.out);
      EXPECT_EQ(log.substr(0, expected.size()), expected);
      std::istringstream rest(log.size() > expected.size() ? log.substr(expected.size()) : "");
      std::string line;
      while (std::getline(rest, line)) {
        bool of_a_default = false;
        for (const char* prefix : default_paths) of_a_default |= line.rfind(prefix, 0) == 0;
        EXPECT_TRUE(c.defaults_follow && of_a_default) << line;
      }
    }
  }
}

TEST(CadencedCli, BothCandidatesMissingTriesTheDefault) {
  if (access("/etc/cadenced.ini", F_OK) == 0) GTEST_SKIP() << "/etc/cadenced.ini exists here";
  TempDir dir;
  std::string a = dir.file("a.ini"), b = dir.file("b.ini");
  Outcome o = run_to_end({"-v", a, b});
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.err, "failed to load config file '" + a + "'\n"
                   "failed to load config file '" + b + "'\n"
                   "failed to load config file '/etc/cadenced.ini'\n");
  EXPECT_EQ(strip_time_prefixes(o.out), "loading config file '" + a + "'\n"
                                        "loading config file '" + b + "'\n"
                                        "loading config file '/etc/cadenced.ini'\n");
}

TEST_F(CadencedRunTest, DaemonModeWritesThePidFileAndRemovesItOnStop) {
  SKIP_WITHOUT_NETLINK();
  // The daemon's parent leaves at once; as a subreaper this test inherits the
  // daemon and can wait for it.
  bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  // SIGHUP as well: a daemon started from a terminal that then closes.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::string pid_file = dir_.file("cadenced.pid");
    Outcome parent = run_to_end({"-D", "-v", "-v", "-p", pid_file, config_});
    EXPECT_EQ(parent.status, 2);
    // Verbosity is reset before the fork and the child keeps no standard
    // streams: the pipes reach their end while it runs, empty.
    EXPECT_EQ(parent.out, "");
    EXPECT_EQ(parent.err, "");
    std::string pid_text = dir_.read("cadenced.pid");
    ASSERT_TRUE(!pid_text.empty() && pid_text[0] != '0' &&
                pid_text.find_first_not_of("0123456789") == std::string::npos)
        << pid_text;
    pid_t daemon_pid = static_cast<pid_t>(std::stol(pid_text));
    ASSERT_TRUE(wait_until_listening(daemon_pid));
    ASSERT_EQ(kill(daemon_pid, sig), 0);
    if (subreaper) {
      EXPECT_EQ(Started::reap(daemon_pid), 0);
    }
    int64_t deadline = monotonic_ms() + kTimeoutMs;
    while (dir_.exists("cadenced.pid") && monotonic_ms() < deadline) sleep_ms(5);
    EXPECT_FALSE(dir_.exists("cadenced.pid"));
  }
  if (subreaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

#define SKIP_WITH_DEFAULT_CONFIGURATION()                                          \
  do {                                                                             \
    if (access("/etc/cadenced.ini", F_OK) == 0)                                    \
      GTEST_SKIP() << "/etc/cadenced.ini exists here: the daemon would not end";  \
  } while (0)

// The first child of `pid` listed in /proc, or 0 when there is none (yet).
pid_t first_child_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                   "/children");
  long child = 0;
  return in >> child ? static_cast<pid_t>(child) : 0;
}

TEST(CadencedDaemonMode, TheChildWaitsUntilThePidFileIsWritten) {
  SKIP_WITH_DEFAULT_CONFIGURATION();
  if (access("/proc/self/task", F_OK) != 0) GTEST_SKIP() << "no /proc here";
  TempDir dir;
  // A FIFO as the PID file holds the parent in its open() until this test
  // opens the other end: meanwhile the child, which has no configuration
  // and ends as soon as it may, must not run ahead (and delete the file
  // before the parent has written it).
  std::string pid_file = dir.file("cadenced.pid");
  ASSERT_EQ(mkfifo(pid_file.c_str(), 0644), 0);
  // qemu-user cannot make this test a subreaper; the child's end is then
  // seen by the FIFO's removal alone.
  bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  Started parent({"-D", "-p", pid_file, dir.file("missing.ini")});
  pid_t child = 0;
  int asleep = 0;
  for (int64_t deadline = monotonic_ms() + kTimeoutMs; monotonic_ms() < deadline && asleep < 5;
       sleep_ms(10)) {
    if (child == 0) child = first_child_of(parent.pid());
    if (child == 0) continue;
    char state = process_state(child);
    ASSERT_TRUE(state != 0 && state != 'Z' && state != 'X')
        << "the child ended before the PID file was written";
    asleep = state == 'S' ? asleep + 1 : 0;
  }
  ASSERT_EQ(asleep, 5) << "the child " << child << " was not seen waiting";
  EXPECT_TRUE(dir.exists("cadenced.pid"));
  // The parent writes the pid now, whole, and leaves; then the child goes on.
  int fd = open(pid_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string text;
  char buffer[64];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  EXPECT_EQ(text, std::to_string(child));
  Outcome o = parent.finish();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "");
  if (subreaper) {
    EXPECT_EQ(Started::reap(child), 255);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // It was written for this daemon, so the daemon removes it as it ends.
  int64_t deadline = monotonic_ms() + kTimeoutMs;
  while (dir.exists("cadenced.pid") && monotonic_ms() < deadline) sleep_ms(5);
  EXPECT_FALSE(dir.exists("cadenced.pid"));
}

// Run before the binary: a process group of its own, which the daemon's
// child inherits, so that the test can signal the child without its pid.
void own_process_group() { setpgid(0, 0); }

void own_process_group_and_no_room_for_files() {
  own_process_group();
  // Every write to a file fails with EFBIG, as on a full file system.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit none{0, 0};
  setrlimit(RLIMIT_FSIZE, &none);
}

TEST_F(CadencedRunTest, AFailedPidFileIsReportedAndNotLeftBehind) {
  SKIP_WITHOUT_NETLINK();
  mkdir(dir_.file("folder").c_str(), 0755);
  const struct {
    const char* name;
    std::string pid_file;
    void (*in_child)();
  } cases[] = {
      {"no such folder", dir_.file("none/cadenced.pid"), own_process_group},
      {"a folder", dir_.file("folder"), own_process_group},
      {"no room to write", dir_.file("cadenced.pid"), own_process_group_and_no_room_for_files},
  };
  bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started parent({"-D", "-p", c.pid_file, config_}, c.in_child);
    const pid_t group = parent.pid();
    Outcome o = parent.finish();
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "failed to write pid file '" + c.pid_file + "'\n");
    // The daemon runs on, and no empty or partial PID file names it.
    struct stat info;
    bool exists = stat(c.pid_file.c_str(), &info) == 0;
    EXPECT_TRUE(!exists || S_ISDIR(info.st_mode)) << "an incomplete PID file is left";
    // Stop it (a stop signal before its handlers are in place ends it too).
    EXPECT_EQ(kill(-group, SIGTERM), 0);
    if (subreaper) {
      int64_t deadline = monotonic_ms() + kTimeoutMs;
      while (waitpid(-group, nullptr, WNOHANG) == 0 && monotonic_ms() < deadline) sleep_ms(5);
    }
  }
  if (subreaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(dir_.exists("folder"));
}

// The NEEDED entries of an ELF file's dynamic section.
template <typename Ehdr, typename Shdr, typename Dyn>
std::vector<std::string> needed_of(const std::string& image) {
  std::vector<std::string> needed;
  Ehdr eh;
  if (image.size() < sizeof eh) return needed;
  memcpy(&eh, image.data(), sizeof eh);
  auto section = [&](size_t i) {
    Shdr sh{};
    size_t at = eh.e_shoff + i * sizeof(Shdr);
    if (at + sizeof sh <= image.size()) memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    Shdr strings = section(dynamic.sh_link);
    for (size_t at = dynamic.sh_offset; at + sizeof(Dyn) <= dynamic.sh_offset + dynamic.sh_size &&
                                        at + sizeof(Dyn) <= image.size();
         at += sizeof(Dyn)) {
      Dyn d;
      memcpy(&d, image.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED) continue;
      size_t name_at = strings.sh_offset + d.d_un.d_val;
      if (name_at < image.size()) needed.push_back(std::string(image.c_str() + name_at));
    }
  }
  return needed;
}

TEST(CadencedBinary, NeedsOnlyTheCLibraryAndTheLoader) {
  std::ifstream in(CADENCED_BINARY, std::ios::binary);
  ASSERT_TRUE(in.is_open());
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), static_cast<size_t>(EI_NIDENT));
  ASSERT_EQ(memcmp(image.data(), ELFMAG, SELFMAG), 0);
  std::vector<std::string> needed =
      image[EI_CLASS] == ELFCLASS64 ? needed_of<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(image)
                                    : needed_of<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(image);
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
  for (const std::string& name : needed) {
    bool allowed = name.rfind("libc.so", 0) == 0 || name.rfind("ld-linux", 0) == 0;
    // A sanitizer build adds its run-time libraries.
    if (CADENCED_SANITIZED) {
      allowed = allowed || name.rfind("libasan.so", 0) == 0 || name.rfind("libubsan.so", 0) == 0;
    }
    EXPECT_TRUE(allowed) << name;
  }
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet
