// Process-level services on POSIX: command line, module path, crash dumps, environment, exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace yel::platform {

namespace {
// Longer command lines are cut: only the first kilobyte of the tail is ever used.
constexpr size_t commandLineCapacity = 32768;
char theCommandLine[commandLineCapacity];
}  // namespace

void setCommandLine(int argc, char** argv) {
  // Rebuilt the way Windows keeps it: arguments joined by spaces, those with spaces quoted.
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < commandLineCapacity) theCommandLine[length++] = c;
  };
  for (int i = 0; i < argc; ++i) {
    if (i > 0) put(' ');
    bool quote = std::strchr(argv[i], ' ') != nullptr;
    if (quote) put('"');
    for (const char* p = argv[i]; *p != 0; ++p) put(*p);
    if (quote) put('"');
  }
  theCommandLine[length] = 0;
}

const char* commandLine() { return theCommandLine; }

bool modulePath(char* out, size_t capacity) {
  if (capacity == 0) return false;
  ssize_t length = readlink("/proc/self/exe", out, capacity);
  if (length < 0) {
    posix::setErrorFromErrno(errno);
    out[0] = '\0';
    return false;
  }
  // readlink does not terminate; a result that fills the buffer may have been cut.
  if (static_cast<size_t>(length) >= capacity) {
    setLastError(errorFilenameTooLong);
    out[0] = '\0';
    return false;
  }
  out[length] = '\0';
  return true;
}

bool setEnvironmentVariable(const char* name, const char* value) {
  // As on Windows, no value removes the variable.
  int result = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
  if (result != 0) posix::setErrorFromErrno(errno);
  return result == 0;
}

bool getEnvironmentVariable(const char* name, char* out, size_t capacity) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    setLastError(203);  // environment variable not found
    return false;
  }
  size_t length = std::strlen(value);
  if (length >= capacity) {
    setLastError(posix::errorInvalidParameter);
    return false;
  }
  std::memcpy(out, value, length + 1);
  return true;
}

void disableCrashDumps() {
  // A limit of 0 alone would still let a core pipe handler (systemd-coredump, apport) take the
  // image; a process that is not dumpable gives none to either.
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

void adviseLargePages(void* memory, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (start + largePageAlignment - 1) & ~(largePageAlignment - 1);
  const uintptr_t end = (start + size) & ~(largePageAlignment - 1);
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  static_cast<void>(memory);
  static_cast<void>(size);
#endif
}

int systemMajorVersion() { return 10; }

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code & 0xFF);
}

}  // namespace yel::platform
