// Runs a program as a real process for the end-to-end tests: arguments without a shell, a working
// folder, extra environment variables, text fed to standard input (which is then closed, so every
// question the program asks beyond it reads as end of input), and both outputs captured.
// With `interruptOn`, standard input stays open instead and the process gets Ctrl-C (SIGINT) as
// soon as either output shows that text. A process still running after `timeoutSeconds` is
// killed and reported with exit code -1, so that a hanging program fails its test instead of
// hanging the run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace yel::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

inline ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                                const std::string& folder,
                                const std::map<std::string, std::string>& environment = {},
                                const std::string& interruptOn = "", int timeoutSeconds = 120) {
  ProcessResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: they fit the pipe, so writing them first cannot block on the child.
  std::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (interruptOn.empty()) close(in[1]);
  bool interrupted = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  const time_t deadline = time(nullptr) + timeoutSeconds;
  bool killed = false;
  while (open > 0) {
    int ready = poll(fds, 2, 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!killed && time(nullptr) > deadline) {
      kill(child, SIGKILL);
      killed = true;
      result.err += "\n[killed after " + std::to_string(timeoutSeconds) + " s]\n";
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (!interruptOn.empty() && !interrupted &&
            (result.out.find(interruptOn) != std::string::npos ||
             result.err.find(interruptOn) != std::string::npos)) {
          kill(child, SIGINT);
          interrupted = true;
        }
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!interruptOn.empty()) close(in[1]);
  if (WIFEXITED(status) && !killed) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace yel::testing
