// yelpack: creates, lists, tests and extracts archives, and builds installers.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: yelpack COMMAND [OPTIONS] ARCHIVE [PATH...]\n");
    return 1;
  }
  return 1;
}
