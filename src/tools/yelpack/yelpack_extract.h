// yelpack's commands around extraction: x (extract), t (test the data of every entry) and sfx
// (build an installer). x and t run the installer's own extraction code, so they show the same
// messages and end with the same exit codes as an installer would.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace yel::yelpack {

// yelpack x [-o DIR] [--password-file FILE] ARCHIVE
int commandExtract(const std::vector<std::string>& args, std::FILE* out);
// yelpack t [--password-file FILE] ARCHIVE
int commandTestData(const std::vector<std::string>& args, std::FILE* out);
// yelpack sfx [--messages FILE] MODULE ARCHIVE OUT
int commandSfx(const std::vector<std::string>& args, std::FILE* out);

}  // namespace yel::yelpack
