// yelpack's help texts, one per command, as data (see header).
#include "tools/yelpack/yelpack_help.h"

#include <iterator>

namespace yel::yelpack {

namespace {

// One entry per command; printUsage prints every synopsis and then every details text, and
// printCommandHelp prints the synopsis and details of the one entry that named() matches.
struct CommandHelp {
  // Both spellings of "l lt" select the same entry, so "yelpack help lt" prints the l help.
  const char* names;     // the command and its other spellings, space-separated
  const char* synopsis;  // the line of the overview
  const char* details;   // the options, for yelpack help COMMAND and the overview
};

// The order here is the order of the overview; sfx and help have empty details, so they add
// nothing to the options part of the overview.
constexpr CommandHelp commandHelps[] = {
    {"a",
     "  yelpack a [options] ARCHIVE PATH...   add files and folders (recursively)\n",
     "Options of a:\n"
     "  -m0 .. -m5          store (-m0), or compress from fastest (-m1) to smallest (-m5);\n"
     "                      default -m3; -m4 and -m5 take PPM for entries where it packs\n"
     "                      smaller. A file whose packed form would not be smaller is stored,\n"
     "                      except in a solid archive (its entries continue one stream)\n"
     "  -mf-                no filters (by default -m1 .. -m5 filter x86 code, pictures,\n"
     "                      sound and tables before compressing them with LZ; -mf: on)\n"
     "  -mc[ORDER][:MEM]    compress with PPM of ORDER 2-64 (default 6) and MEM MiB 1-256 of\n"
     "                      model memory (default 32 at -m5, else 16)\n"
     "  -mt N               pack the files of a non-solid archive on N threads (1-256;\n"
     "                      default: one per processor); the archive is the same for any N\n"
     "  -s                  solid archive\n"
     "  -x MASK             leave out what MASK selects: a path (with its folder parts) or, for\n"
     "                      a mask without a folder part, a name in any folder; a folder left\n"
     "                      out takes everything below it along; may be repeated\n"
     "  -ep1                name the entries relative to each PATH (src/docs: docs/x.txt is\n"
     "                      stored as x.txt); by default as PATH names them (src/docs/x.txt)\n"
     "  -z FILE             archive comment from FILE\n"
     "  --comment-unicode   store the comment as 16-bit Unicode\n"
     "  -p                  encrypt the entries\n"
     "  -hp                 encrypt the entries and the headers\n"
     "  -v SIZE[k|m]        split into volumes of SIZE bytes (k = 1024, m = 1048576)\n"
     "  -vn                 old volume naming: NAME.yel, NAME.y00, NAME.y01, ...\n"
     "                      (default: NAME.partN.yel)\n"
     "  --utf8-names        store Unicode names in UTF-8 (default: OEM name and compact form)\n"
     "  --sfx-offset N      write N bytes of padding before the archive\n"
     "On a terminal, trees above 4 MB show a progress line (done / total, rate).\n"},
    {"l lt",
     "  yelpack l [options] ARCHIVE           list the entries, one line each, with totals\n",
     "Options of l:\n"
     "  -v                  every block of the archive and its volumes with its header fields\n"
     "                      and whether its header CRC is right (yelpack lt is l -v)\n"
     "  --json              one JSON object (see docs/yelpack.md)\n"
     "The columns: size, packed size, ratio, modification time, attributes, CRC, name.\n"
     "Folders end with a separator, encrypted entries start with *. A set of volumes ends\n"
     "with a line per volume.\n"},
    {"t",
     "  yelpack t [options] ARCHIVE [MASK...] decode every entry and check its CRC, write nothing\n",
     "Options of t:\n"
     "  MASK...             only the entries selected: a path (\"docs/*.txt\", a folder with\n"
     "                      what it holds) or a name in any folder (\"*.txt\", \"setup.exe\")\n"
     "  --json              one JSON object with each entry's test result\n"},
    {"x",
     "  yelpack x [options] ARCHIVE [MASK...] extract (into the current folder, or -o DIR)\n",
     "Options of x:\n"
     "  -o DIR              extract into DIR (made when missing)\n"
     "  -y, -o+             replace existing files without asking\n"
     "  -o-                 never replace: existing files are kept\n"
     "  -or                 keep both: the new file is named \"name (2).ext\" (or the next free\n"
     "                      number)\n"
     "  -e                  without paths: every file into DIR itself, no folders made\n"
     "  MASK...             only the entries selected, as for t\n"
     "Without -y, -o- or -or an existing file is asked about on the terminal; with no\n"
     "terminal to ask, the run ends as cancelled (255).\n"},
    {"sfx",
     "  yelpack sfx [--messages FILE] MODULE ARCHIVE OUT\n"
     "                                        build an installer: the module with the archive\n"
     "                                        (volumes are found next to OUT by their names);\n"
     "                                        FILE holds translations, put between them\n",
     ""},
    {"help", "  yelpack help [COMMAND]                this text, or the options of COMMAND\n", ""},
};

// Printed once at the end of the overview, and after the details of every command except sfx and
// help.
constexpr const char* passwordHelp =
    "Options of a, l, t and x:\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "Without it the password comes from the environment variable YELPACK_PASSWORD, or is\n"
    "asked for on the terminal. It is never taken from the command line.\n";

// Printed last, both in the overview and in the help of each command.
constexpr const char* exitCodeHelp =
    "Exit codes: 0 success, 1 warning, 2 fatal error or wrong usage, 3 data error,\n"
    "5 write error, 6 cannot open, 9 cannot create, 255 user break.\n";

// Padding the list and the command with spaces makes this a whole-word match: "t" is found in " t
// " but not inside " l lt ", and "lt" finds the l entry; an empty command never matches.
bool named(const CommandHelp& h, const std::string& command) {
  const std::string names = std::string(" ") + h.names + " ";
  return !command.empty() && names.find(" " + command + " ") != std::string::npos;
}

}  // namespace

// The overview: the one-line description, every synopsis with the --version line after them, then
// every command's options, the password options and the exit codes.
void printUsage(std::FILE* out) {
  std::fputs("yelpack: creates, lists, tests and extracts archives, and builds installers.\n\n", out);
  for (const CommandHelp& h : commandHelps) std::fputs(h.synopsis, out);
  std::fputs("  yelpack --version\n\n", out);
  // Commands with empty details (sfx, help) add nothing here.
  for (const CommandHelp& h : commandHelps) {
    std::fputs(h.details, out);
  }
  std::fputs(passwordHelp, out);
  std::fputs("\n", out);
  std::fputs(exitCodeHelp, out);
}

// Stops at the first entry that names the command; false when no entry does, with nothing printed.
bool printCommandHelp(const std::string& command, std::FILE* out) {
  for (const CommandHelp& h : commandHelps) {
    if (!named(h, command)) continue;
    std::fputs(h.synopsis, out);
    std::fputs(h.details, out);
    // Compared with the command as typed, so "lt" (an l spelling) also gets the password options.
    if (command != "sfx" && command != "help") std::fputs(passwordHelp, out);
    std::fputs(exitCodeHelp, out);
    return true;
  }
  return false;
}

// The version is the compiled-in yelpackVersion constant.
void printVersion(std::FILE* out) {
  std::fprintf(out, "yelpack %s\n", yelpackVersion);
}

}  // namespace yel::yelpack
