// What the yelpack commands share: the usage complaint, whole-file reads and writes, the password
// of a run, the arguments of the commands that work on one archive (l, t, x), opening that
// archive, and names from an archive made safe to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace yel {
class ArchiveReader;
}

namespace yel::yelpack {

// The environment variable a password may come from.
inline constexpr const char* passwordVariable = "YELPACK_PASSWORD";

// Prints the complaint and where help is found; returns the exit code of wrong usage.
int usageError(const std::string& message);
// How a command line argument is shown in a complaint: as it is, except that a switch that may
// carry a password (-p..., -hp..., --p..., or anything with "=") loses what follows its name.
std::string shownArgument(const std::string& argument);

// Wipes all the storage of a string (its capacity, not only its length: a shortened string keeps
// its old characters) and empties it.
void wipeString(std::string& text);

// The whole file into `bytes`; false when it cannot be opened or read.
[[nodiscard]] bool readWholeFile(const std::string& name, std::vector<uint8_t>& bytes);
// Creates `name` holding `first` then `second`; on failure nothing is left under the name.
[[nodiscard]] bool writeWholeFile(const std::string& name, const std::vector<uint8_t>& first,
                                  const std::vector<uint8_t>& second);

// The password of a run into `out` (`capacity` bytes): from the first line of --password-file,
// else YELPACK_PASSWORD, else asked on the terminal without echo (twice when `confirm`). False,
// with `out` empty and `error` saying why, when none could be had or it does not fit. Crash dumps
// are off from here on, and every buffer the password passed through is wiped.
[[nodiscard]] bool obtainPassword(const std::string& passwordFile, bool confirm, char* out,
                                  size_t capacity, std::string* error);

// A password given ahead of the run (a password file or the environment) copied into `password`;
// without one, `password` is left alone and it is asked for only when an entry needs it. False,
// with `error` set, when a password was given but cannot be used.
[[nodiscard]] bool takeGivenPassword(const std::string& passwordFile, char* password,
                                     size_t capacity, std::string* error);

// The commands that work on one archive, for the switches each takes.
enum class ArchiveCommand { list, test, extract };

// What x does with a file that already takes an entry's name.
enum class OverwriteMode { ask, all, never, rename };

struct ArchiveArguments {
  std::string archive;
  std::string outputFolder;
  std::string passwordFile;
  std::vector<std::string> masks;  // entries named after the archive (t and x); none: all
  bool verbose = false;            // l -v: every block with its header fields
  bool json = false;               // l and t: one JSON object
  bool withoutPaths = false;       // x -e: every file straight into the output folder
  OverwriteMode overwrite = OverwriteMode::ask;
};

// Parses the switches of `command`, then ARCHIVE and (t, x) the entry masks: l takes -v and
// --json, t --json, x -o DIR, -y / -o+, -o-, -or and -e; all take --password-file. An empty
// string when all is well, else the complaint.
std::string parseArchiveArguments(const std::vector<std::string>& args, ArchiveCommand command,
                                  ArchiveArguments& parsed);

// Opens `archiveName` for reading: exitSuccess, or exitOpenError after "Cannot open %s".
int openArchiveFile(ArchiveReader& reader, const std::string& archiveName);
// Says that `archiveName` holds no archive, as l, t and x all say it; the exit code that ends the
// command.
int reportNotAnArchive(const std::string& archiveName);

// A name from an archive as yelpack prints it: control characters made visible (see
// ui/console/visible_text.h), so that no name can drive the terminal. `utf8`: the name is UTF-8
// rather than in the ANSI code page.
std::string visibleName(const std::string& name, bool utf8 = platform::ansiIsUtf8);

// An archive name with the native separator in place of either separator.
std::string nativeForm(std::string name);

}  // namespace yel::yelpack
