// What the installer's own switches do besides the installation (see command_line.h): the listing,
// the test run, the usage text, and the password read from a file. Lines go to the installed
// front end (the information window, or the terminal's standard output); errors as error lines.
#pragma once

namespace yel {

// The entries of the archive in `archiveName` and its volumes, one line each (size, time, name;
// a folder's name ends with the separator, an encrypted entry's begins with "*"), and the totals.
// Nothing is extracted; damaged headers are reported as in an extraction.
void listArchive(const char* archiveName);

// Decodes every entry and checks its CRC without writing anything: "Testing NAME" for each, the
// failures as error lines, and a closing line with the counts. The exit code is the extraction's.
void testArchive(const char* archiveName);

// The usage text of the installer's own switches, one information line each.
void showUsage();

// Reads the run's password from `fileName`: its bytes up to the first NUL, one trailing line end
// (LF or CR LF) removed, at most passwordCapacity - 1 of them. Nothing is left of the file's bytes
// but the run's password. False when the file cannot be read.
[[nodiscard]] bool readPasswordFile(const char* fileName);

}  // namespace yel
