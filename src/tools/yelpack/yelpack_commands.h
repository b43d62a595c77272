// The commands of yelpack: a (add) and l (list), and the dispatch of every command (x, t and sfx
// are in yelpack_extract.h). Each returns the exit code of the run (0 success, 1 warning, 2 fatal
// or usage error, 3 data error, 5 write error, 6 cannot open, 9 cannot create, 255 user break).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace yel::yelpack {

int runYelpack(int argc, char** argv);

// yelpack a [options] ARCHIVE PATH...
int commandAdd(const std::vector<std::string>& args, std::FILE* out);
// yelpack l [-v | --json] [--password-file FILE] ARCHIVE: one line per entry (size, packed, ratio,
// time, attributes, CRC, name) with the totals; -v: every block of the archive and of its volumes,
// with the header fields and whether each header's CRC is right. The data is not read.
int commandList(const std::vector<std::string>& args, std::FILE* out);


}  // namespace yel::yelpack
