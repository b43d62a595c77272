// What the yelpack commands share (see header).
#include "tools/yelpack/yelpack_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/source_scan.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/run_state.h"
#include "util/charset.h"
#include "util/strings.h"

namespace yel::yelpack {

using pack::widen;

int usageError(const std::string& message) {
  std::fprintf(stderr, "yelpack: %s\n", message.c_str());
  std::fprintf(stderr, "Run \"yelpack\" without arguments for help.\n");
  return exitFatal;
}

bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  const std::u16string wide = widen(name);
  platform::FileHandle handle = platform::openFile(name.c_str(), wide.c_str(), false, false);
  if (handle == platform::invalidFileHandle) return false;
  bytes.clear();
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
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(part->size() - at, 1u << 20));
      uint32_t written = 0;
      ok = platform::writeFile(handle, part->data() + at, chunk, &written) && written == chunk;
      at += chunk;
    }
  }
  ok = platform::closeFile(handle) && ok;
  if (!ok) static_cast<void>(platform::deleteFile(name.c_str(), wide.c_str()));
  return ok;
}

namespace {

// The first line of the password file.
bool passwordFromFile(const std::string& passwordFile, Secret& password, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(passwordFile, bytes)) {
    *error = "cannot read the password file " + passwordFile;
    return false;
  }
  password.text.assign(bytes.begin(), bytes.end());
  secureWipe(bytes.data(), bytes.size());
  const size_t lineEnd = password.text.find_first_of("\r\n");
  if (lineEnd != std::string::npos) password.text.resize(lineEnd);
  return true;
}

// The password typed on the terminal without echo, twice when `confirm`.
void passwordFromTerminal(bool confirm, Secret& password, std::string* error) {
  char first[passwordCapacity] = {};
  char second[passwordCapacity] = {};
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
  if (ok) password.text = first;
  secureWipe(first, sizeof first);
  secureWipe(second, sizeof second);
  if (!ok && error->empty()) *error = "no password given";
}

}  // namespace

std::string obtainPassword(const std::string& passwordFile, bool confirm, std::string* error) {
  Secret password;
  if (!passwordFile.empty()) {
    if (!passwordFromFile(passwordFile, password, error)) return {};
  } else if (const char* value = std::getenv(passwordVariable)) {
    password.text = value;
  } else {
    passwordFromTerminal(confirm, password, error);
  }
  if (password.text.empty()) {
    if (error->empty()) *error = "the password is empty";
    return {};
  }
  if (password.text.size() >= size_t(passwordCapacity)) {
    *error = "the password is longer than 127 characters";
    return {};
  }
  return password.text;
}

bool takeGivenPassword(const std::string& passwordFile, char* password, size_t capacity,
                       std::string* error) {
  if (passwordFile.empty() && std::getenv(passwordVariable) == nullptr) return true;
  Secret given;
  given.text = obtainPassword(passwordFile, false, error);
  if (given.text.empty()) return false;
  // obtainPassword refuses passwords that would not fit.
  static_cast<void>(copyStringBounded(password, given.text.c_str(), capacity));
  return true;
}

std::string parseArchiveArguments(const std::vector<std::string>& args, bool allowOutput,
                                  ArchiveArguments& parsed) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (allowOutput && a == "-o") {
      if (i + 1 >= args.size()) return "-o needs a folder";
      parsed.outputFolder = args[++i];
    } else if (a == "--password-file") {
      if (i + 1 >= args.size()) return "--password-file needs a file";
      parsed.passwordFile = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (parsed.archive.empty()) {
      parsed.archive = a;
    } else {
      return "one archive only";
    }
  }
  if (parsed.archive.empty()) return "no archive given";
  return "";
}

}  // namespace yel::yelpack
