// cadenced: keeps the HDMI output's refresh rate in step with the video
// being played.
//
//   cadenced [-D] [-p FILE] [-k] [-h] [-v]... [-V] [config-file...]
//
// Start-up: options; -k kills the running daemon and ends; -D forks (the
// parent writes the PID file and exits with 2, the child waits until it is
// written and drops its standard streams); the first configuration file that
// opens is loaded, else the default one; the five settings are read (with
// -v, what looks wrong in them is reported) and the uevent socket opened; the
// stop signals (SIGINT, SIGQUIT, SIGTERM, and SIGHUP, which a closing
// terminal sends to a foreground daemon) are caught; the event loop runs
// until one arrives. Shut-down closes the socket, frees the configuration
// and, in daemon mode, deletes the PID file if it was written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "daemon/config.h"
#include "daemon/daemon_log.h"
#include "daemon/frame_rate.h"
#include "daemon/process.h"
#include "daemon/settings.h"

namespace voxlet {
namespace cadenced {
namespace {

constexpr const char* kVersion = "0.1.0";
constexpr const char* kDefaultPidPath = "/var/run/cadenced.pid";
constexpr const char* kDefaultConfigPath = "/etc/cadenced.ini";
// SIGHUP stops the daemon as the others do: left at its default action it
// would end the process with the display still switched and, under -D, the
// PID file left behind.
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void print_version() { printf("cadence daemon version %s\n", kVersion); }

void print_help(const char* program) {
  print_version();
  printf("usage: %s [options] [config-file]\n", program);
  printf("\t-D\tdaemonize the program\n");
  printf("\t-p FILE\twrite PID to file when running as daemon\n");
  printf("\t-k\tkill the running daemon\n");
  printf("\t-h\tdisplay this help\n");
  printf("\t-v\tverbose info about what's cooking\n");
  printf("\t-V\tdisplay program version\n");
}

void on_stop_signal(int) { stop_requested = 1; }

// The child of -D keeps no standard streams. /dev/null takes descriptors 0 to
// 2 so that no file opened later (the socket, a sysfs file) lands on them and
// receives stray writes meant for a standard stream.
void drop_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd == 0) {
    (void)dup2(0, 1);
    (void)dup2(0, 2);
  } else if (null_fd > 0) {
    close(null_fd);
  }
}

int run(int argc, char** argv) {
  bool daemonize = false;
  bool kill_flag = false;
  const char* pid_path = kDefaultPidPath;
  int option;
  while ((option = getopt(argc, argv, "Dp:khvV")) != -1) {
    switch (option) {
      case 'D': daemonize = true; break;
      case 'p': pid_path = optarg; break;
      case 'k': kill_flag = true; break;
      case 'h': print_help(argv[0]); return -1;
      case 'v': ++verbose_level; break;
      case 'V': print_version(); return -1;
      default: break;  // rejected by getopt (which said why): skipped
    }
  }

  if (kill_flag) return kill_daemon(pid_path);

  // Whether the PID file holds this daemon's pid, so that shut-down may
  // delete it.
  bool pid_file_written = false;
  if (daemonize) {
    verbose_level = 0;
    // The child waits on this pipe until the parent has written the PID file
    // (one byte: '1' written, '0' failed; nothing if the parent died). Were
    // it to run ahead and end at once, say for want of a configuration, it
    // would delete the file before the parent writes it, leaving a file that
    // names a dead process, which a later -k would signal.
    int handshake[2];
    pid_t child = -1;
    if (pipe2(handshake, O_CLOEXEC) == 0) {
      child = fork();
      if (child < 0) {
        close(handshake[0]);
        close(handshake[1]);
      }
    }
    if (child < 0) {
      fputs("can't demonize.\naborted.\n", stderr);
      return -1;
    }
    if (child > 0) {
      close(handshake[0]);
      char written = write_pid_file(pid_path, child) ? '1' : '0';
      // A child killed meanwhile must not kill the parent by SIGPIPE.
      signal(SIGPIPE, SIG_IGN);
      ssize_t n;
      do {
        n = write(handshake[1], &written, 1);
      } while (n < 0 && errno == EINTR);
      close(handshake[1]);
      return 2;
    }
    close(handshake[1]);
    char written = '0';
    ssize_t n;
    do {
      n = read(handshake[0], &written, 1);
    } while (n < 0 && errno == EINTR);
    close(handshake[0]);
    pid_file_written = n == 1 && written == '1';
    drop_standard_streams();
  }

  int status = -1;
  bool loaded = false;
  for (int i = optind; i < argc && !loaded; ++i) loaded = config_load(argv[i]) == 0;
  if (!loaded) loaded = config_load(kDefaultConfigPath) == 0;

  if (loaded) {
    SwitchSettings settings = settings_from_config();
    report_config_problems(settings);
    DaemonState state;
    daemon_state_init(&state, settings);
    uevent_open(&state);

    // The stop signals stay blocked except while the loop waits (ppoll
    // installs wait_mask), so one that arrives between the loop's test of
    // the flag and its wait is held until the wait and then ends it.
    sigset_t stop_set;
    sigset_t wait_mask;
    sigemptyset(&stop_set);
    for (int sig : kStopSignals) sigaddset(&stop_set, sig);
    sigprocmask(SIG_BLOCK, &stop_set, &wait_mask);
    for (int sig : kStopSignals) sigdelset(&wait_mask, sig);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);

    SystemLoopContext context{&wait_mask};
    event_loop(&state, system_loop_io(&context));

    uevent_close(&state);
    daemon_state_release(&state);
    status = 0;
  }

  config_destroy_current();
  if (pid_file_written) unlink(pid_path);
  return status;
}

}  // namespace
}  // namespace cadenced
}  // namespace voxlet

int main(int argc, char** argv) { return voxlet::cadenced::run(argc, argv); }
