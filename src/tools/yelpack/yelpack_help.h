// yelpack's help: the overview (yelpack, yelpack help), the help of one command (yelpack help
// COMMAND) and the version (yelpack --version).
#pragma once

#include <cstdio>
#include <string>

namespace yel::yelpack {

inline constexpr const char* yelpackVersion = "1.0";

void printUsage(std::FILE* out);
// False when there is no such command.
bool printCommandHelp(const std::string& command, std::FILE* out);
void printVersion(std::FILE* out);

}  // namespace yel::yelpack
