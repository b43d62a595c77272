// Runs a program as a real process for the end-to-end tests: arguments without a shell, a working
// folder, extra environment variables, text fed to standard input (which is then closed, so every
// question the program asks beyond it reads as end of input), and both outputs captured.
// A `Control` drives the process further: once either output shows a text, a signal, an answer on
// standard input (which stays open until then), and both outputs closed, so that the process's
// next writes meet a pipe nobody reads. A process still running after `timeoutSeconds` is killed
// and reported with exit code -1, so that a hanging program fails its test instead of hanging the
// run; so is a process that a signal ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace yel::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct Control {
  // What either output must show before the steps below happen; empty: none of them.
  std::string on;
  int signal = 0;             // sent to the process
  std::string answer;         // written to standard input
  bool closeInput = false;    // standard input closed after the answer (else at the end)
  bool closeOutputs = false;  // both outputs closed: the next writes meet a pipe without reader
  // Above 0: a write that would make a file longer fails (EFBIG), as on a full disk.
  uint64_t fileSizeLimit = 0;
};

namespace process_detail {

inline void writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

[[noreturn]] inline void startChild(const std::vector<std::string>& argv, const std::string& folder,
                                    const std::map<std::string, std::string>& environment,
                                    const Control& control, int in[2], int out[2], int err[2]) {
  dup2(in[0], 0);
  dup2(out[1], 1);
  dup2(err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  // An ignored signal stays ignored across exec: the program starts with the defaults, as from a
  // shell, whatever this test process ignores.
  std::signal(SIGPIPE, SIG_DFL);
  if (control.fileSizeLimit > 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit limit{control.fileSizeLimit, control.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace process_detail

inline ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                                const std::string& folder,
                                const std::map<std::string, std::string>& environment = {},
                                const Control& control = {}, int timeoutSeconds = 120) {
  ProcessResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  pid_t child = fork();
  if (child == 0) process_detail::startChild(argv, folder, environment, control, in, out, err);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: they fit the pipe, so writing them first cannot block on the child.
  std::signal(SIGPIPE, SIG_IGN);
  process_detail::writeAll(in[1], input);
  int inputFd = in[1];
  if (control.on.empty()) {
    close(inputFd);
    inputFd = -1;
  }
  bool triggered = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  const time_t deadline = time(nullptr) + timeoutSeconds;
  bool killed = false;
  auto killOnTimeout = [&] {
    if (killed || time(nullptr) <= deadline) return;
    kill(child, SIGKILL);
    killed = true;
    result.err += "\n[killed after " + std::to_string(timeoutSeconds) + " s]\n";
  };
  auto trigger = [&] {
    triggered = true;
    if (control.signal != 0) kill(child, control.signal);
    process_detail::writeAll(inputFd, control.answer);
    if (control.closeInput) {
      close(inputFd);
      inputFd = -1;
    }
    if (control.closeOutputs) {
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
        fd.fd = -1;
      }
      open = 0;
    }
  };
  while (open > 0) {
    int ready = poll(fds, 2, 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    killOnTimeout();
    if (ready == 0) continue;
    for (int i = 0; i < 2 && open > 0; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (!control.on.empty() && !triggered &&
            (result.out.find(control.on) != std::string::npos ||
             result.err.find(control.on) != std::string::npos)) {
          trigger();
        }
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // With its outputs closed the process may still be running: it gets the same deadline.
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    killOnTimeout();
    usleep(10000);
  }
  if (inputFd >= 0) close(inputFd);
  if (WIFEXITED(status) && !killed) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status) && !killed) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace yel::testing
