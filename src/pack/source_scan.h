// Collecting the files and folders to add: each path given on the command line, and every folder
// recursively, with the name each gets inside the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yel::pack {

struct ScannedEntry {
  std::u16string diskPath;     // path on disk (UTF-16)
  std::u16string archiveName;  // name inside the archive, "\" as separator
  bool directory = false;
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint64_t writeTime = 0;  // UTC file times, 0 when unknown
  uint64_t creationTime = 0;
  uint64_t accessTime = 0;
};

// The archive name of a path given by the user: the path without drive, UNC root, leading
// separators and dot steps, with "\" separators.
std::u16string archiveNameOf(const std::u16string& path);

// Appends the entries for `path` (a file, or a folder with everything below it). Paths that
// cannot be found are reported in `warnings`.
void scanSource(const std::u16string& path, std::vector<ScannedEntry>& out,
                std::vector<std::string>& warnings);

std::u16string widen(const std::string& narrow);   // from the ANSI code page
std::string narrow(const std::u16string& wide);    // to the ANSI code page

}  // namespace yel::pack
