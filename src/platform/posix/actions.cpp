// The installer's actions on POSIX: environment expansion, starting and waiting for programs,
// the saved destinations file, the user's folders after the freedesktop conventions, and
// application entries as shortcuts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

extern char** environ;

namespace yel::platform {

using posix::nativeNameCapacity;
using posix::setErrorFromErrno;

namespace {

// Appends `length` bytes; false when they do not fit (the text stays terminated).
bool append(char* out, size_t capacity, size_t* used, const char* text, size_t length) {
  if (*used + length >= capacity) return false;
  std::memcpy(out + *used, text, length);
  *used += length;
  out[*used] = '\0';
  return true;
}

bool appendText(char* out, size_t capacity, size_t* used, const char* text) {
  return append(out, capacity, used, text, std::strlen(text));
}

bool tooLong() {
  setLastError(errorFilenameTooLong);
  return false;
}

// ---- Arguments --------------------------------------------------------------------------------

constexpr int maxArguments = 256;

// Splits `text` in place into arguments at unquoted blanks; double quotes group and are dropped,
// and "" gives an empty argument. Returns the count (at most `capacity`).
int splitArguments(char* text, char** arguments, int capacity) {
  int count = 0;
  char* read = text;
  while (count < capacity) {
    while (*read == ' ' || *read == '\t') ++read;
    if (*read == '\0') break;
    char* write = read;
    arguments[count++] = write;
    bool quoted = false;
    while (*read != '\0' && (quoted || (*read != ' ' && *read != '\t'))) {
      if (*read == '"') {
        quoted = !quoted;
        ++read;
        continue;
      }
      *write++ = *read++;
    }
    bool atEnd = *read == '\0';
    *write = '\0';
    if (atEnd) break;
    ++read;
  }
  return count;
}

// ---- The user's folders -------------------------------------------------------------------------

bool homeFolder(char* out, size_t capacity) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    setLastError(errorPathNotFound);
    return false;
  }
  size_t used = 0;
  out[0] = '\0';
  return appendText(out, capacity, &used, home) || tooLong();
}

// $variable when it is an absolute path, else ~/fallback.
bool baseFolder(const char* variable, const char* fallback, char* out, size_t capacity) {
  const char* value = std::getenv(variable);
  size_t used = 0;
  out[0] = '\0';
  if (value != nullptr && value[0] == '/') return appendText(out, capacity, &used, value) || tooLong();
  if (!homeFolder(out, capacity)) return false;
  used = std::strlen(out);
  return (appendText(out, capacity, &used, "/") && appendText(out, capacity, &used, fallback)) ||
         tooLong();
}

bool configFolder(char* out, size_t capacity) {
  return baseFolder("XDG_CONFIG_HOME", ".config", out, capacity);
}

// XDG_DESKTOP_DIR from user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Desktop.
bool desktopFolder(char* out, size_t capacity) {
  char file[nativeNameCapacity];
  size_t used = 0;
  if (configFolder(file, sizeof file) && (used = std::strlen(file), true) &&
      appendText(file, sizeof file, &used, "/user-dirs.dirs")) {
    if (std::FILE* dirs = std::fopen(file, "r")) {
      char line[nativeNameCapacity];
      bool found = false;
      static const char key[] = "XDG_DESKTOP_DIR=\"";
      while (!found && std::fgets(line, sizeof line, dirs) != nullptr) {
        if (std::strncmp(line, key, sizeof key - 1) != 0) continue;
        char* value = line + sizeof key - 1;
        char* end = std::strchr(value, '"');
        if (end == nullptr) continue;
        *end = '\0';
        out[0] = '\0';
        used = 0;
        if (std::strncmp(value, "$HOME", 5) == 0) {
          if (!homeFolder(out, capacity)) break;
          used = std::strlen(out);
          value += 5;
        } else if (value[0] != '/') {
          continue;
        }
        found = appendText(out, capacity, &used, value);
      }
      std::fclose(dirs);
      if (found) return true;
    }
  }
  if (!homeFolder(out, capacity)) return false;
  used = std::strlen(out);
  return appendText(out, capacity, &used, "/Desktop") || tooLong();
}

// Creates every missing folder of `path` (user-only access for new ones).
void createFolders(const char* path) {
  char partial[nativeNameCapacity];
  size_t length = std::strlen(path);
  if (length >= sizeof partial) return;
  std::memcpy(partial, path, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (partial[i] != '/' && partial[i] != '\0') continue;
    char kept = partial[i];
    partial[i] = '\0';
    mkdir(partial, 0700);
    partial[i] = kept;
  }
}

// ---- Saved destinations -------------------------------------------------------------------------

bool savedPathsFile(char* out, size_t capacity, bool createFolder) {
  if (!configFolder(out, capacity)) return false;
  size_t used = std::strlen(out);
  if (!appendText(out, capacity, &used, "/yelsfx")) return tooLong();
  if (createFolder) createFolders(out);
  return appendText(out, capacity, &used, "/saved-paths") || tooLong();
}

// The destination of `line` ("name<TAB>destination", its line end removed) when its name is
// `valueName`, else null.
const char* destinationOf(char* line, const char* valueName) {
  line[std::strcspn(line, "\n")] = '\0';
  char* tab = std::strchr(line, '\t');
  if (tab == nullptr) return nullptr;
  *tab = '\0';
  bool same = std::strcmp(line, valueName) == 0;
  *tab = '\t';
  return same ? tab + 1 : nullptr;
}

// ---- Desktop entries ----------------------------------------------------------------------------

// A value of a desktop entry: backslash, line breaks and tabs escaped, and a leading blank kept.
void putEntryValue(std::FILE* out, const char* value) {
  for (const char* p = value; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': std::fputs("\\\\", out); break;
      case '\n': std::fputs("\\n", out); break;
      case '\r': std::fputs("\\r", out); break;
      case '\t': std::fputs("\\t", out); break;
      case ' ':
        std::fputs(p == value ? "\\s" : " ", out);
        break;
      default: std::fputc(*p, out);
    }
  }
}

// One argument of the Exec key: always quoted, with the characters that quoting does not cover
// escaped, "%" doubled (a field code otherwise), then escaped once more as a value.
void putExecArgument(std::FILE* out, const char* argument) {
  std::fputc('"', out);
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '"' || *p == '`' || *p == '$') {
      std::fputs("\\\\", out);  // the quoting's backslash, itself escaped as a value
      std::fputc(*p, out);
    } else if (*p == '\\') {
      std::fputs("\\\\\\\\", out);
    } else if (*p == '%') {
      std::fputs("%%", out);
    } else if (*p == '\n' || *p == '\r' || *p == '\t') {
      std::fputc(' ', out);
    } else {
      std::fputc(*p, out);
    }
  }
  std::fputc('"', out);
}

void putEntryLine(std::FILE* out, const char* key, const char* value) {
  if (value == nullptr || value[0] == '\0') return;
  std::fprintf(out, "%s=", key);
  putEntryValue(out, value);
  std::fputc('\n', out);
}

// The shortcut's name as the menu shows it: the link file's name without its extension.
void entryName(const char* linkFile, char* out, size_t capacity) {
  const char* slash = std::strrchr(linkFile, '/');
  const char* name = slash != nullptr ? slash + 1 : linkFile;
  size_t length = std::strlen(name);
  const size_t extension = sizeof shortcutExtension - 1;
  if (length > extension && strcasecmp(name + length - extension, shortcutExtension) == 0) {
    length -= extension;
  }
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, name, length);
  out[length] = '\0';
}

}  // namespace

bool expandEnvironmentStrings(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  size_t used = 0;
  out[0] = '\0';
  const char* p = text;
  while (*p != '\0') {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close != nullptr && close > p + 1) {
      char name[nativeNameCapacity];
      size_t nameLength = static_cast<size_t>(close - p - 1);
      const char* value = nullptr;
      if (nameLength < sizeof name) {
        std::memcpy(name, p + 1, nameLength);
        name[nameLength] = '\0';
        value = std::getenv(name);
      }
      if (value != nullptr) {
        if (!appendText(out, capacity, &used, value)) break;
        p = close + 1;
        continue;
      }
      // Not set: the text stays, and the closing "%" may open the next reference.
      if (!append(out, capacity, &used, p, nameLength + 1)) break;
      p = close;
      continue;
    }
    if (!append(out, capacity, &used, p, 1)) break;
    ++p;
  }
  if (*p == '\0') return true;
  out[0] = '\0';
  return tooLong();
}

bool hasDialogResource(const char*) { return false; }

uint32_t getEntryAttributes(const char* name) {
  struct stat info;
  if (lstat(name, &info) != 0) {
    setErrorFromErrno(errno, name);
    return invalidAttributes;
  }
  return S_ISLNK(info.st_mode) ? attributeReparsePoint : posix::attributesOfMode(info.st_mode);
}

ProcessHandle startProgram(const char* file, const char* parameters, const char*, bool) {
  char program[nativeNameCapacity];
  char text[nativeNameCapacity];
  size_t used = 0;
  text[0] = '\0';
  if (std::strlen(file) >= sizeof program ||
      (parameters != nullptr && !appendText(text, sizeof text, &used, parameters))) {
    tooLong();
    return noProcess;
  }
  std::strcpy(program, file);
  char* argv[maxArguments + 2];
  argv[0] = program;
  int count = splitArguments(text, argv + 1, maxArguments);
  argv[count + 1] = nullptr;

  // Archives carry no execute bits: a regular file named with a path gets them where it is
  // readable, as the script names it as a program to run.
  struct stat info;
  if (std::strchr(program, '/') != nullptr && stat(program, &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & 0111) == 0) {
    chmod(program, (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2));
  }

  // The child starts as from a shell: no signal blocked, SIGPIPE (ignored here) at its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int result = posix_spawnp(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    setErrorFromErrno(result, program);
    return noProcess;
  }
  return static_cast<ProcessHandle>(child);
}

bool waitForProcess(ProcessHandle process, uint32_t* exitCode) {
  if (process == noProcess || process == startedWithoutProcess) return false;
  int status = 0;
  pid_t result;
  while ((result = waitpid(static_cast<pid_t>(process), &status, 0)) < 0 && errno == EINTR) {
  }
  if (result < 0) return false;
  if (WIFEXITED(status)) {
    *exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    *exitCode = 128 + static_cast<uint32_t>(WTERMSIG(status));
  } else {
    return false;
  }
  return true;
}

void closeProcess(ProcessHandle process) {
  if (process == noProcess) return;
  int status = 0;
  waitpid(static_cast<pid_t>(process), &status, WNOHANG);
}

void sleepMilliseconds(uint32_t milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

bool loadSavedPath(const char* valueName, char* out, size_t capacity) {
  char file[nativeNameCapacity];
  if (!savedPathsFile(file, sizeof file, false)) return false;
  std::FILE* saved = std::fopen(file, "r");
  if (saved == nullptr) {
    setErrorFromErrno(errno, file);
    return false;
  }
  char* line = nullptr;
  size_t lineCapacity = 0;
  bool found = false;
  while (!found && getline(&line, &lineCapacity, saved) >= 0) {
    const char* destination = destinationOf(line, valueName);
    if (destination == nullptr || std::strlen(destination) >= capacity) continue;
    std::strcpy(out, destination);
    found = true;
  }
  std::free(line);
  std::fclose(saved);
  if (!found) setLastError(errorFileNotFound);
  return found;
}

bool storeSavedPath(const char* valueName, const char* destination) {
  // A name or destination with a tab or a line break would not read back as one line.
  if (std::strpbrk(valueName, "\t\r\n") != nullptr || std::strpbrk(destination, "\t\r\n") != nullptr) {
    setLastError(errorInvalidName);
    return false;
  }
  char file[nativeNameCapacity];
  char fresh[nativeNameCapacity + 8];
  if (!savedPathsFile(file, sizeof file, true)) return false;
  std::snprintf(fresh, sizeof fresh, "%s.new", file);
  std::FILE* out = std::fopen(fresh, "w");
  if (out == nullptr) {
    setErrorFromErrno(errno, fresh);
    return false;
  }
  // Every other line is kept; this name's line is written anew at the end.
  if (std::FILE* old = std::fopen(file, "r")) {
    char* line = nullptr;
    size_t lineCapacity = 0;
    while (getline(&line, &lineCapacity, old) >= 0) {
      if (destinationOf(line, valueName) == nullptr && line[0] != '\0') std::fprintf(out, "%s\n", line);
    }
    std::free(line);
    std::fclose(old);
  }
  std::fprintf(out, "%s\t%s\n", valueName, destination);
  bool written = std::ferror(out) == 0;
  written = std::fclose(out) == 0 && written;
  if (!written || std::rename(fresh, file) != 0) {
    setErrorFromErrno(errno, file);
    std::remove(fresh);
    return false;
  }
  return true;
}

bool programFilesFolder(char* out, size_t capacity) {
  if (geteuid() == 0) {
    size_t used = 0;
    out[0] = '\0';
    return appendText(out, capacity, &used, "/opt") || tooLong();
  }
  if (!homeFolder(out, capacity)) return false;
  size_t used = std::strlen(out);
  return appendText(out, capacity, &used, "/.local/opt") || tooLong();
}

bool specialFolderPath(SpecialFolder folder, char* out, size_t capacity) {
  size_t used = 0;
  switch (folder) {
    case SpecialFolder::programs:
    case SpecialFolder::startMenu:
      if (!baseFolder("XDG_DATA_HOME", ".local/share", out, capacity)) return false;
      used = std::strlen(out);
      return appendText(out, capacity, &used, "/applications") || tooLong();
    case SpecialFolder::startup:
      if (!configFolder(out, capacity)) return false;
      used = std::strlen(out);
      return appendText(out, capacity, &used, "/autostart") || tooLong();
    case SpecialFolder::desktop:
      return desktopFolder(out, capacity);
  }
  return false;
}

bool shortcutSubfoldersWork(SpecialFolder folder) { return folder != SpecialFolder::startup; }

bool createShortcut(const ShortcutFields& fields) {
  // A link planted at the name is not written through.
  int descriptor = open(fields.linkFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::FILE* out = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
  if (out == nullptr) {
    setErrorFromErrno(errno, fields.linkFile);
    if (descriptor >= 0) close(descriptor);
    return false;
  }
  char name[nativeNameCapacity];
  entryName(fields.linkFile, name, sizeof name);
  std::fputs("[Desktop Entry]\nType=Application\n", out);
  putEntryLine(out, "Name", name);
  putEntryLine(out, "Comment", fields.description);
  std::fputs("Exec=", out);
  putExecArgument(out, fields.target);
  char arguments[nativeNameCapacity];
  size_t used = 0;
  arguments[0] = '\0';
  if (fields.arguments != nullptr && appendText(arguments, sizeof arguments, &used, fields.arguments)) {
    char* split[maxArguments];
    int count = splitArguments(arguments, split, maxArguments);
    for (int i = 0; i < count; ++i) {
      std::fputc(' ', out);
      putExecArgument(out, split[i]);
    }
  }
  std::fputc('\n', out);
  putEntryLine(out, "Path", fields.workingFolder);
  putEntryLine(out, "Icon", fields.iconFile);
  std::fputs("Terminal=false\n", out);
  bool written = std::ferror(out) == 0;
  written = std::fclose(out) == 0 && written;
  // Desktops start only entries that are executable.
  if (written) chmod(fields.linkFile, 0755);
  if (!written) setErrorFromErrno(errno, fields.linkFile);
  return written;
}

void notifyFolderChanged(const char*) {}

bool deleteAtRestart(const char*) {
  setLastError(posix::errorInvalidParameter);
  return false;
}

}  // namespace yel::platform
