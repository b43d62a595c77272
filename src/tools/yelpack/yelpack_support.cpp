// What the yelpack commands share (see header).
#include "tools/yelpack/yelpack_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "pack/source_scan.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "ui/console/visible_text.h"
#include "util/charset.h"
#include "util/secure_wipe.h"
#include "util/strings.h"

namespace yel::yelpack {

using pack::widen;

int usageError(const std::string& message) {
  std::fprintf(stderr, "yelpack: %s\n", visibleName(message).c_str());
  std::fprintf(stderr, "Run \"yelpack\" without arguments for help.\n");
  return exitFatal;
}

std::string shownArgument(const std::string& argument) {
  // Plain names and one-character arguments are returned as given. Otherwise the text is kept
  // through the first '='. For -hp, -p and --p, matched without regard to case, only the prefix is
  // kept: "-pSecret" becomes "-p... (the rest is not shown)", while "-x" comes back whole.
  if (argument.size() < 2 || argument[0] != '-') return argument;
  size_t kept = argument.find('=');
  kept = kept == std::string::npos ? argument.size() : kept + 1;
  for (const char* prefix : {"-hp", "-p", "--p"}) {
    const size_t length = std::strlen(prefix);
    if (argument.size() > length && compareNoCaseN(argument.c_str(), prefix, length) == 0) {
      kept = std::min(kept, length);
      break;
    }
  }
  if (kept >= argument.size()) return argument;
  return argument.substr(0, kept) + "... (the rest is not shown)";
}

void wipeString(std::string& text) {
  // Growing to the capacity reaches every byte the string owns without moving it.
  text.resize(text.capacity());
  secureWipe(text.data(), text.size());
  text.clear();
}

bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  const std::u16string wide = widen(name);
  platform::FileHandle handle = platform::openFile(name.c_str(), wide.c_str(), false, false);
  if (handle == platform::invalidFileHandle) return false;
  bytes.clear();
  // Reads 64 KiB pieces until a read returns 0 bytes. A failed read returns false, with the bytes
  // read so far left in `bytes`.
  std::vector<uint8_t> chunk(1 << 16);
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    if (!platform::readFile(handle, chunk.data(), static_cast<uint32_t>(chunk.size()), &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  static_cast<void>(platform::closeFile(handle));  // read only: nothing is lost on close
  return ok;
}

bool writeWholeFile(const std::string& name, const std::vector<uint8_t>& first,
                    const std::vector<uint8_t>& second) {
  const std::u16string wide = widen(name);
  platform::FileHandle handle = platform::createFile(name.c_str(), wide.c_str());
  if (handle == platform::invalidFileHandle) return false;
  bool ok = true;
  for (const std::vector<uint8_t>* part : {&first, &second}) {
    size_t at = 0;
    while (ok && at < part->size()) {
      // Writes at most 1 MiB per call, `first` before `second`. A short write counts as a failure
      // and stops all further writing.
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(part->size() - at, 1u << 20));
      uint32_t written = 0;
      ok = platform::writeFile(handle, part->data() + at, chunk, &written) && written == chunk;
      at += chunk;
    }
  }
  ok = platform::closeFile(handle) && ok;
  // On any failure, the partly written file is deleted.
  if (!ok) static_cast<void>(platform::deleteFile(name.c_str(), wide.c_str()));
  return ok;
}

namespace {

// Where a password is built up: at most `capacity` - 1 characters, with a note of any beyond.
struct PasswordText {
  char* out;
  size_t capacity;
  size_t length = 0;
  bool tooLong = false;

  void add(char c) {
    // One place is always left for the terminating NUL: capacity 4 holds 3 characters, and a 4th
    // sets tooLong and is dropped.
    if (length + 1 < capacity) {
      out[length++] = c;
    } else {
      tooLong = true;
    }
  }
};

// The first line of the password file, read in small pieces straight into `password`: the lines
// after it are read no further than the piece that holds the line end, and that is wiped.
bool passwordFromFile(const std::string& passwordFile, PasswordText& password, std::string* error) {
  const std::u16string wide = widen(passwordFile);
  platform::FileHandle handle = platform::openFile(passwordFile.c_str(), wide.c_str(), false, false);
  bool ok = handle != platform::invalidFileHandle;
  bool lineEnded = false;
  char piece[64];
  while (ok && !lineEnded) {
    uint32_t got = 0;
    ok = platform::readFile(handle, piece, sizeof piece, &got);
    if (!ok || got == 0) break;
    for (uint32_t i = 0; i < got && !lineEnded; ++i) {
      // Reading stops at the first CR or LF. An empty file or an empty first line gives length 0,
      // which obtainPassword rejects.
      lineEnded = piece[i] == '\r' || piece[i] == '\n';
      if (!lineEnded) password.add(piece[i]);
    }
  }
  // The piece may hold bytes of the following lines as well as the password.
  secureWipe(piece, sizeof piece);
  if (handle != platform::invalidFileHandle) {
    static_cast<void>(platform::closeFile(handle));  // read only: nothing is lost on close
  }
  // Also reached when the file could not be opened, because ok starts false for an invalid handle.
  if (!ok) *error = "cannot read the password file " + passwordFile;
  return ok;
}

// The password typed on the terminal without echo, twice when `confirm`.
bool passwordFromTerminal(bool confirm, PasswordText& password, std::string* error) {
  // One byte more than a password may have, so that a longer one is noticed, not cut.
  char first[passwordCapacity + 1] = {};
  char second[passwordCapacity + 1] = {};
  platform::writeText(platform::StandardStream::error, "Enter password: ");
  bool ok = platform::readLine(first, sizeof first, false);
  if (ok && confirm) {
    platform::writeText(platform::StandardStream::error, "Enter password again: ");
    ok = platform::readLine(second, sizeof second, false);
    if (ok && std::strcmp(first, second) != 0) {
      *error = "the passwords differ";
      ok = false;
    }
  }
  // Characters are copied only when reading succeeded and, when asked, both entries matched.
  for (const char* c = first; ok && *c != 0; ++c) password.add(*c);
  secureWipe(first, sizeof first);
  secureWipe(second, sizeof second);
  // Only fills an empty error, so "the passwords differ" is kept.
  if (!ok && error->empty()) *error = "no password given";
  return ok;
}

bool passwordFromSource(const std::string& passwordFile, bool confirm, PasswordText& password,
                        std::string* error) {
  // The order is the password file, then the environment variable, then the terminal; `confirm`
  // only matters for the terminal.
  if (!passwordFile.empty()) return passwordFromFile(passwordFile, password, error);
  if (const char* value = std::getenv(passwordVariable)) {
    for (const char* c = value; *c != 0; ++c) password.add(*c);
    return true;
  }
  return passwordFromTerminal(confirm, password, error);
}

}  // namespace

bool obtainPassword(const std::string& passwordFile, bool confirm, char* out, size_t capacity,
                    std::string* error) {
  // Called before any password text reaches memory.
  platform::disableCrashDumps();
  PasswordText password{out, capacity};
  bool ok = passwordFromSource(passwordFile, confirm, password, error);
  if (ok && password.length == 0) {
    *error = "the password is empty";
    ok = false;
  }
  if (ok && password.tooLong) {
    *error = "the password is longer than " + std::to_string(capacity - 1) + " characters";
    ok = false;
  }
  // On failure, `out` becomes an empty string and is then wiped whole. Writing the NUL needs
  // capacity ≥ 1.
  if (!ok) password.length = 0;
  out[password.length] = 0;
  if (!ok) secureWipe(out, capacity);
  return ok;
}

bool takeGivenPassword(const std::string& passwordFile, char* password, size_t capacity,
                       std::string* error) {
  // With neither a file nor the variable, returns true and leaves `password` as it was, without
  // prompting on the terminal.
  if (passwordFile.empty() && std::getenv(passwordVariable) == nullptr) return true;
  return obtainPassword(passwordFile, false, password, capacity, error);
}

namespace {

// Takes the switch at args[i] (moving i past its value); an empty string, or the complaint.
std::string parseArchiveSwitch(const std::vector<std::string>& args, size_t& i,
                               ArchiveCommand command, ArchiveArguments& parsed) {
  const std::string& a = args[i];
  const bool extract = command == ArchiveCommand::extract;
  const struct {
    const char* name;
    OverwriteMode mode;
  } overwriteSwitches[] = {{"-y", OverwriteMode::all},
                           {"-o+", OverwriteMode::all},
                           {"-o-", OverwriteMode::never},
                           {"-or", OverwriteMode::rename}};
  // Overwrite switches count only for extract. For other commands they fall through to "unknown
  // option".
  for (const auto& s : overwriteSwitches) {
    if (extract && a == s.name) {
      parsed.overwrite = s.mode;
      return "";
    }
  }
  if (extract && a == "-o") {
    // Switches that take a value consume the next argument, and fail when there is none.
    if (i + 1 >= args.size()) return "-o needs a folder";
    parsed.outputFolder = args[++i];
  } else if (extract && a == "-e") {
    parsed.withoutPaths = true;
  } else if (command == ArchiveCommand::list && a == "-v") {
    parsed.verbose = true;
  } else if (command != ArchiveCommand::extract && a == "--json") {
    parsed.json = true;
  } else if (a == "--password-file") {
    if (i + 1 >= args.size()) return "--password-file needs a file";
    parsed.passwordFile = args[++i];
  } else {
    return "unknown option " + shownArgument(a);
  }
  return "";
}

}  // namespace

std::string parseArchiveArguments(const std::vector<std::string>& args, ArchiveCommand command,
                                  ArchiveArguments& parsed) {
  bool switchesEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--", arguments starting with '-' are names. A lone "-" is always a name.
    if (!switchesEnded && a == "--") {
      switchesEnded = true;
    } else if (!switchesEnded && a.size() > 1 && a[0] == '-') {
      const std::string complaint = parseArchiveSwitch(args, i, command, parsed);
      if (!complaint.empty()) return complaint;
    } else if (parsed.archive.empty()) {
      parsed.archive = a;
    } else if (command != ArchiveCommand::list) {
      parsed.masks.push_back(a);
    } else {
      return "one archive only";
    }
  }
  if (parsed.archive.empty()) return "no archive given";
  return "";
}

int openArchiveFile(ArchiveReader& reader, const std::string& archiveName) {
  if (reader.open(archiveName.c_str(), nullptr, false, false)) return exitSuccess;
  reportError(nullptr, loadText(msgCannotOpen), archiveName.c_str());
  return exitOpenError;
}

int reportNotAnArchive(const std::string& archiveName) {
  reportError(nullptr, "%s is not an archive or is damaged", archiveName.c_str());
  // Records the fatal code in the error reporter, in addition to returning it.
  errorReporter().setErrorCode(exitFatal);
  return exitFatal;
}

namespace {
// The sink for writeVisible: it appends each piece to the std::string passed as context.
void appendPiece(void* context, const char* piece) { static_cast<std::string*>(context)->append(piece); }
}  // namespace

std::string nativeForm(std::string name) {
  for (char& c : name) {
    // Both '\\' and '/' become the platform's separator.
    if (c == '\\' || c == '/') c = platform::nativeSeparator;
  }
  return name;
}

std::string visibleName(const std::string& name, bool utf8) {
  VisibleForm form;
  form.utf8 = utf8;
  std::string shown;
  writeVisible(name.c_str(), form, appendPiece, &shown);
  return shown;
}

}  // namespace yel::yelpack
