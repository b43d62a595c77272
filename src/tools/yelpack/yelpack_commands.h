// The commands of yelpack: a (add), l (list), t (test). Each returns the exit code of the run
// (0 success, 1 warning, 2 fatal or usage error, 3 data error, 5 write error, 6 cannot open,
// 9 cannot create, 255 user break).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace yel::yelpack {

struct CommandLine {
  std::string command;
  std::vector<std::string> switches;  // as given, in order
  std::string archive;
  std::vector<std::string> paths;
};

int runYelpack(int argc, char** argv);

int commandAdd(const std::vector<std::string>& args, std::FILE* out);
int commandList(const std::vector<std::string>& args, std::FILE* out);
int commandTest(const std::vector<std::string>& args, std::FILE* out);

// The password of a run: from --password-file, else YELPACK_PASSWORD, else asked on the terminal
// without echo (twice when `confirm`). Empty when none could be had.
std::string obtainPassword(const std::string& passwordFile, bool confirm, std::string* error);

void printUsage(std::FILE* out);

}  // namespace yel::yelpack
