// Terminal input and output on POSIX: lines, hidden password entry, the stop signals, a monotonic
// clock.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace yel::platform {

namespace {

int descriptorOf(StandardStream stream) { return static_cast<int>(stream); }

// The signals that ask the process to stop: Ctrl-C, kill's default, the terminal gone, Ctrl-\.
// Each ends the run as the Cancel button does, so that partial output is deleted.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*stopHandler)() = nullptr;
// Set by a stop signal once the handler is installed; a question asked after it reads as cancelled.
volatile sig_atomic_t stopSeen = 0;

void onStopSignal(int) {
  stopSeen = 1;
  if (stopHandler != nullptr) stopHandler();
}

// Waits until standard input has something to read. False when a stop signal came, before the
// wait or during it: the signals are blocked except inside ppoll, so one that arrives just before
// the wait cannot be lost while read() blocks for good.
bool waitForInput() {
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int signal : stopSignals) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  bool ready = false;
  if (stopSeen == 0) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    ready = ppoll(&input, 1, nullptr, &previous) > 0 && stopSeen == 0;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return ready;
}

}  // namespace

bool isTerminal(StandardStream stream) { return isatty(descriptorOf(stream)) == 1; }

void writeText(StandardStream stream, const char* text) {
  FILE* file = stream == StandardStream::error ? stderr : stdout;
  std::fputs(text, file);
  std::fflush(file);
}

bool readLine(char* out, size_t capacity, bool echo) {
  if (capacity == 0) return false;
  termios saved{};
  bool hidden = false;
  if (!echo && isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // Read byte by byte from the descriptor: stdio buffering would swallow input meant for a later
  // question or a child process.
  size_t length = 0;
  bool gotAny = false;
  for (;;) {
    char c;
    if (stopHandler != nullptr && !waitForInput()) break;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) break;
    gotAny = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    if (length + 1 < capacity) out[length++] = c;
  }
  out[length] = 0;
  if (hidden) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  return gotAny;
}

int terminalWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void setStopHandler(void (*handler)()) {
  // Signals seen before are the run's business (its cancel state), not this installation's.
  stopSeen = 0;
  stopHandler = handler;
  struct sigaction action{};
  action.sa_handler = handler != nullptr ? onStopSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaction(signal, &action, nullptr);
  // A reader that went away (a pipe into `head`, a closed terminal window) must not end the run
  // in the middle of an entry: the write fails instead, and the terminal output is not the
  // extraction's, so nothing else comes of it.
  struct sigaction pipe{};
  pipe.sa_handler = handler != nullptr ? SIG_IGN : SIG_DFL;
  sigemptyset(&pipe.sa_mask);
  sigaction(SIGPIPE, &pipe, nullptr);
}

uint64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace yel::platform
