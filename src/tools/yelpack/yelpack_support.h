// What the yelpack commands share: the usage complaint, whole-file reads and writes, the password
// of a run, and the arguments of the commands that work on one archive (l, t, x).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/secure_wipe.h"

namespace yel::yelpack {

// The environment variable a password may come from.
inline constexpr const char* passwordVariable = "YELPACK_PASSWORD";

// A string that wipes itself.
struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) secureWipe(text.data(), text.size());
  }
};

// Prints the complaint and where help is found; returns the exit code of wrong usage.
int usageError(const std::string& message);

// The whole file into `bytes`; false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes);
// Creates `name` holding `first` then `second`; on failure nothing is left under the name.
[[nodiscard]] bool writeWholeFile(const std::string& name, const std::vector<uint8_t>& first,
                                  const std::vector<uint8_t>& second);

// The password of a run: from --password-file, else YELPACK_PASSWORD, else asked on the terminal
// without echo (twice when `confirm`). Empty when none could be had, with `error` saying why.
std::string obtainPassword(const std::string& passwordFile, bool confirm, std::string* error);

// A password given ahead of the run (a password file or the environment) copied into `password`;
// without one, `password` is left alone and it is asked for only when an entry needs it. False,
// with `error` set, when a password was given but cannot be used.
[[nodiscard]] bool takeGivenPassword(const std::string& passwordFile, char* password,
                                     size_t capacity, std::string* error);

struct ArchiveArguments {
  std::string archive;
  std::string outputFolder;
  std::string passwordFile;
};

// Parses [-o DIR] [--password-file FILE] ARCHIVE (-o only when `allowOutput`); an empty string
// when all is well, else the complaint.
std::string parseArchiveArguments(const std::vector<std::string>& args, bool allowOutput,
                                  ArchiveArguments& parsed);

}  // namespace yel::yelpack
