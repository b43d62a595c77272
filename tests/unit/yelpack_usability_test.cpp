// The switches of yelpack x and t (overwrite choices, entry masks, extraction without paths), the
// short listing and the JSON form of l and t.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "archive_test_support.h"
#include "run/run_state.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"
#include "tools/yelpack/yelpack_listing.h"
#include "tools/yelpack/yelpack_progress.h"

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
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = contentOf(e.path());
  }
  return files;
}

class YelpackUsabilityTest : public ArchiveTestBase {
 protected:
  void SetUp() override {
    ArchiveTestBase::SetUp();
    startFolder_ = fs::current_path();
    archive = scratch.file("set.yel");
    writeArchive(archive, {},
                 {{u"a.txt", "new a"},
                  {u"dir\\b.txt", "new b"},
                  {u"dir\\c.bin", "c"},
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
  const Tree all = {
      {"a.txt", "new a"}, {"dir/b.txt", "new b"}, {"dir/c.bin", "c"}, {"dir/deep/a.txt", "deep a"}};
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
      {"-or keeps both",
       {"-or"},
       {},
       true,
       exitSuccess,
       with(all, {{"a.txt", "old"}, {"a (2).txt", "new a"}})},
      {"mask by name, in any folder", {}, {"b.txt"}, false, exitSuccess, {{"dir/b.txt", "new b"}}},
      {"mask with a wildcard", {}, {"*.bin"}, false, exitSuccess, {{"dir/c.bin", "c"}}},
      {"mask by path", {}, {"dir/deep/a.txt"}, false, exitSuccess, {{"dir/deep/a.txt", "deep a"}}},
      {"mask of a folder", {}, {"dir/deep"}, false, exitSuccess, {{"dir/deep/a.txt", "deep a"}}},
      {"name mask matches at every depth",
       {},
       {"a.txt"},
       false,
       exitSuccess,
       {{"a.txt", "new a"}, {"dir/deep/a.txt", "deep a"}}},
      {"two masks",
       {},
       {"c.bin", "dir/b.txt"},
       false,
       exitSuccess,
       {{"dir/b.txt", "new b"}, {"dir/c.bin", "c"}}},
      {"no entry matches", {}, {"none"}, false, exitWarning, {}},
      {"-e without paths",
       {"-e"},
       {"b.txt", "c.bin"},
       false,
       exitSuccess,
       {{"b.txt", "new b"}, {"c.bin", "c"}}},
      {"-e and -or: the same name twice",
       {"-e", "-or"},
       {"a.txt"},
       false,
       exitSuccess,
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

// A tree on disk for yelpack a: text that packs well, random bytes that do not, an empty file.
class YelpackAddTest : public YelpackUsabilityTest {
 protected:
  void SetUp() override {
    YelpackUsabilityTest::SetUp();
    fs::current_path(scratch.file(""));
    fs::create_directories("src/sub/deep");
    std::ofstream("src/text.txt") << std::string(3000, 'x') + "the end";
    std::mt19937 rng(7);
    std::string noise(5000, 0);
    for (char& c : noise) c = char(rng());
    std::ofstream("src/sub/noise.bin", std::ios::binary) << noise;
    std::ofstream("src/sub/deep/empty.txt");
  }
  // The entries of the archive by name ('/' separated) with their method, from l --json.
  std::map<std::string, int> methods(const std::string& archiveName) {
    std::string json;
    EXPECT_EQ(runCommand(yelpack::commandList, {"--json", archiveName}, &json), exitSuccess);
    std::map<std::string, int> found;
    const std::regex entry("\\{\"name\":\"([^\"]*)\"[^}]*\"method\":([0-9]+)");
    for (std::sregex_iterator i(json.begin(), json.end(), entry), end; i != end; ++i) {
      std::string name = (*i)[1];
      // Windows names: the separator comes escaped in JSON, as two backslashes.
      for (size_t at; (at = name.find("\\\\")) != std::string::npos;) name.replace(at, 2, "/");
      found[name] = std::stoi((*i)[2]);
    }
    return found;
  }
};

// Packed data that would not be smaller is stored, except in a solid archive; the archive tests
// clean either way.
TEST_F(YelpackAddTest, EntriesThatDoNotShrinkAreStored) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    int noiseMethod;
  } cases[] = {{"-m3", {"-m3"}, 0x30}, {"-m5", {"-m5"}, 0x30}, {"solid", {"-m3", "-s"}, 0x33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "c" + std::to_string(&c - cases) + ".yel";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {name, "src"});
    std::string output;
    ASSERT_EQ(runCommand(yelpack::commandAdd, args, &output), exitSuccess) << output;
    const std::map<std::string, int> m = methods(name);
    EXPECT_EQ(m.at("src/sub/noise.bin"), c.noiseMethod);
    EXPECT_NE(m.at("src/text.txt"), 0x30);
    EXPECT_EQ(runCommand(yelpack::commandTestData, {name}, &output), exitSuccess) << output;
  }
}

// The entries of a non-solid archive packed on several threads make the same archive, byte for
// byte, as on one (stored, packed, PPM-chosen and empty entries, folders); -mt takes 1 to 256.
TEST_F(YelpackAddTest, ThreadsMakeTheSameArchive) {
  std::mt19937 rng(11);
  for (int i = 0; i < 6; ++i) {
    std::string text;
    while (text.size() < size_t(20000 + 15000 * i)) text += "line " + std::to_string(rng() % 500) + " of the file\n";
    std::ofstream("src/sub/t" + std::to_string(i) + ".txt") << text;
  }
  for (const char* level : {"-m3", "-m5"}) {
    SCOPED_TRACE(level);
    std::string output;
    std::string archives[2];
    for (int threads : {1, 2}) {
      const std::string name = std::string("mt") + std::to_string(threads) + level + ".yel";
      ASSERT_EQ(runCommand(yelpack::commandAdd, {level, "-mt", std::to_string(threads), name, "src"},
                           &output),
                exitSuccess)
          << output;
      archives[threads - 1] = contentOf(name);
      EXPECT_EQ(runCommand(yelpack::commandTestData, {name}, &output), exitSuccess) << output;
    }
    EXPECT_GT(archives[0].size(), 1000u);
    EXPECT_TRUE(archives[0] == archives[1]);
  }
  std::string output;
  for (const char* bad : {"-mt0", "-mt", "-mtx", "-mt1000"})
    EXPECT_EQ(runCommand(yelpack::commandAdd, {bad, "bad.yel", "src"}, &output), exitFatal) << bad;
  EXPECT_EQ(runCommand(yelpack::commandAdd, {"-mt4", "-m1", "four.yel", "src"}, &output), exitSuccess);
}

// -x leaves entries out by path or by name (a folder with all below it); -ep1 names the entries
// relative to each path given.
TEST_F(YelpackAddTest, ExcludeMasksAndRelativePaths) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> names;
  } cases[] = {
      {"as given",
       {"src/sub"},
       {"src/sub", "src/sub/noise.bin", "src/sub/deep", "src/sub/deep/empty.txt"}},
      {"-x by name",
       {"-x", "*.txt", "src"},
       {"src", "src/sub", "src/sub/noise.bin", "src/sub/deep"}},
      {"-x a folder",
       {"-x", "deep", "src"},
       {"src", "src/text.txt", "src/sub", "src/sub/noise.bin"}},
      {"-x by path",
       {"-x", "src/sub/noise.bin", "src/sub"},
       {"src/sub", "src/sub/deep", "src/sub/deep/empty.txt"}},
      {"-ep1 folder", {"-ep1", "src/sub"}, {"noise.bin", "deep", "deep/empty.txt"}},
      {"-ep1 file", {"-ep1", "src/sub/deep/empty.txt", "src/text.txt"}, {"empty.txt", "text.txt"}},
      {"-ep1 and -x", {"-ep1", "-x", "deep/*", "src/sub"}, {"noise.bin", "deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "x" + std::to_string(&c - cases) + ".yel";
    std::vector<std::string> args = {name};
    // The options go first.
    size_t firstPath = 0;
    while (firstPath < c.args.size() && c.args[firstPath][0] == '-')
      firstPath += c.args[firstPath] == "-x" ? 2 : 1;
    args.insert(args.begin(), c.args.begin(), c.args.begin() + long(firstPath));
    args.insert(args.end(), c.args.begin() + long(firstPath), c.args.end());
    std::string output;
    ASSERT_EQ(runCommand(yelpack::commandAdd, args, &output), exitSuccess) << output;
    std::set<std::string> names;
    for (const auto& [n, method] : methods(name)) names.insert(n);
    EXPECT_EQ(names, c.names);
  }
}

// JSON strings: quotes, backslashes and control characters escaped, valid UTF-8 kept, every byte
// that is not part of valid UTF-8 (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut sequence) replaced by U+FFFD.
TEST(YelpackJson, StringsAreEscaped) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain.txt", "\"plain.txt\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"tab\tline\nesc\x1b\x7f", "\"tab\\tline\\nesc\\u001b\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"d\xc3\xa9j\xc3\xa0 \xe8\xa1\xa8 \xf0\x9f\x98\x80",
       "\"d\xc3\xa9j\xc3\xa0 \xe8\xa1\xa8 \xf0\x9f\x98\x80\""},
      {"c1 \xc2\x9b", "\"c1 \xc2\x9b\""},
      {"latin1 \xe9t\xe9", "\"latin1 \\ufffdt\\ufffd\""},
      {"stray \x80", "\"stray \\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {"too high \xf4\x90\x80\x80", "\"too high \\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"cut \xe8\xa1", "\"cut \\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(yelpack::jsonString(c.text), c.json) << c.text;
}

// t --json: one object with each file's result; a damaged entry fails, an entry the masks leave
// out is "not tested", folders have none.
TEST_F(YelpackUsabilityTest, TestResultsAsJson) {
  writeArchive(archive, {},
               {{u"dir", "", true},
                {u"dir\\good.txt", "good"},
                {u"bad.txt", "bad data"},
                {u"other.bin", "o"}});
  pack::Bytes bytes = readBytes(archive);
  const std::string bad = "bad data";
  const auto at = std::search(bytes.begin(), bytes.end(), bad.begin(), bad.end());
  ASSERT_NE(at, bytes.end());
  *at = 'B';
  writeBytes(archive, bytes);
  std::string json;
  EXPECT_EQ(runCommand(yelpack::commandTestData, {"--json", archive, "*.txt"}, &json),
            exitDataError);
  ASSERT_EQ(json.find('\n'), json.size() - 1) << json;  // one line
  const std::regex result("\"name\":\"([^\"]*)\"[^}]*\"test\":(null|\"[a-z ]*\")");
  std::map<std::string, std::string> results;
  for (std::sregex_iterator i(json.begin(), json.end(), result), end; i != end; ++i) {
    results[(*i)[1]] = (*i)[2];
  }
  const std::string sep = platform::nativeSeparator == '\\' ? "\\\\" : "/";
  const std::map<std::string, std::string> expected = {{"dir", "null"},
                                                       {"dir" + sep + "good.txt", "\"ok\""},
                                                       {"bad.txt", "\"failed\""},
                                                       {"other.bin", "\"not tested\""}};
  EXPECT_EQ(results, expected) << json;
}

TEST(YelpackProgress, LineText) {
  const struct {
    uint64_t done, total, milliseconds;
    const char* text;
  } cases[] = {{0, 10 << 20, 0, "0.0 MB / 10.0 MB  0%"},
               {5 << 20, 10 << 20, 50, "5.0 MB / 10.0 MB  49%"},
               {5 << 20, 10 << 20, 2000, "5.0 MB / 10.0 MB  49%  2.5 MB/s"},
               {10 << 20, 10 << 20, 1000, "10.0 MB / 10.0 MB  100%  10.0 MB/s"}};
  for (const auto& c : cases)
    EXPECT_EQ(yelpack::progressText(c.done, c.total, c.milliseconds), c.text);
}

}  // namespace
}  // namespace yel::test
