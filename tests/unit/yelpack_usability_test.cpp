// The switches of yelpack x and t (overwrite choices, entry masks, extraction without paths), the
// short listing and the JSON form of l and t.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archive_test_support.h"
#include "run/run_state.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"
#include "tools/yelpack/yelpack_listing.h"

namespace yel::test {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file under `root` with its content, by its path relative to `root` ('/' separated).
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = contentOf(e.path());
  }
  return files;
}

class YelpackUsabilityTest : public ArchiveTestBase {
 protected:
  void SetUp() override {
    ArchiveTestBase::SetUp();
    startFolder_ = fs::current_path();
    archive = scratch.file("set.yel");
    writeArchive(archive, {}, {{u"a.txt", "new a"}, {u"dir\\b.txt", "new b"}, {u"dir\\c.bin", "c"},
                               {u"dir\\deep\\a.txt", "deep a"}});
  }
  // extract changes the current folder to its output folder.
  void TearDown() override { fs::current_path(startFolder_); }

  std::string archive;

 private:
  fs::path startFolder_;
};

// Each switch of x against a destination that already holds a.txt ("old"): what the folder holds
// afterwards, and that no question was asked (the scripted front end would cancel it).
TEST_F(YelpackUsabilityTest, ExtractSwitches) {
  using Tree = std::map<std::string, std::string>;
  const Tree all = {{"a.txt", "new a"}, {"dir/b.txt", "new b"}, {"dir/c.bin", "c"},
                    {"dir/deep/a.txt", "deep a"}};
  auto with = [&](Tree t, const Tree& changes) {
    for (const auto& [k, v] : changes) t[k] = v;
    return t;
  };
  const struct {
    const char* what;
    std::vector<std::string> switches;
    std::vector<std::string> masks;
    bool existing;  // a.txt "old" is there first
    int code;
    Tree expected;
  } cases[] = {
      {"-y replaces", {"-y"}, {}, true, exitSuccess, all},
      {"-o+ replaces", {"-o+"}, {}, true, exitSuccess, all},
      {"-o- keeps", {"-o-"}, {}, true, exitSuccess, with(all, {{"a.txt", "old"}})},
      {"-or keeps both", {"-or"}, {}, true, exitSuccess,
       with(all, {{"a.txt", "old"}, {"a (2).txt", "new a"}})},
      {"mask by name, in any folder", {}, {"b.txt"}, false, exitSuccess, {{"dir/b.txt", "new b"}}},
      {"mask with a wildcard", {}, {"*.bin"}, false, exitSuccess, {{"dir/c.bin", "c"}}},
      {"mask by path", {}, {"dir/deep/a.txt"}, false, exitSuccess, {{"dir/deep/a.txt", "deep a"}}},
      {"mask of a folder", {}, {"dir/deep"}, false, exitSuccess, {{"dir/deep/a.txt", "deep a"}}},
      {"name mask matches at every depth", {}, {"a.txt"}, false, exitSuccess,
       {{"a.txt", "new a"}, {"dir/deep/a.txt", "deep a"}}},
      {"two masks", {}, {"c.bin", "dir/b.txt"}, false, exitSuccess,
       {{"dir/b.txt", "new b"}, {"dir/c.bin", "c"}}},
      {"no entry matches", {}, {"none"}, false, exitWarning, {}},
      {"-e without paths", {"-e"}, {"b.txt", "c.bin"}, false, exitSuccess,
       {{"b.txt", "new b"}, {"c.bin", "c"}}},
      {"-e and -or: the same name twice", {"-e", "-or"}, {"a.txt"}, false, exitSuccess,
       {{"a.txt", "new a"}, {"a (2).txt", "deep a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = scratch.file("out" + std::to_string(&c - cases));
    fs::create_directories(out);
    if (c.existing) std::ofstream(out / "a.txt") << "old";
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {"-o", out.string(), archive});
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    ui.lines.clear();
    std::string output;
    EXPECT_EQ(runCommand(yelpack::commandExtract, args, &output), c.code) << output;
    EXPECT_EQ(treeOf(out), c.expected);
    EXPECT_EQ(runState().overwriteAll, 0u);
    EXPECT_EQ(runState().skipAllExisting, 0u);
  }
}

// t takes the same masks; a switch of x is refused by t and l.
TEST_F(YelpackUsabilityTest, TestMasksAndRefusedSwitches) {
  std::string output;
  EXPECT_EQ(runCommand(yelpack::commandTestData, {archive, "*.txt"}, &output), exitSuccess);
  EXPECT_NE(output.find("3 entries tested, 0 with errors"), std::string::npos) << output;
  for (const char* s : {"-y", "-e", "-or"}) {
    EXPECT_EQ(runCommand(yelpack::commandTestData, {s, archive}, &output), exitFatal) << s;
    EXPECT_EQ(runCommand(yelpack::commandList, {s, archive}, &output), exitFatal) << s;
  }
  EXPECT_EQ(runCommand(yelpack::commandList, {archive, "a.txt"}, &output), exitFatal);
}

}  // namespace
}  // namespace yel::test
