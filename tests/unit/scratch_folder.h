// A scratch folder for one test in the system's temporary folder, removed with everything in it
// (read-only entries included) when the test ends. Relative names use '/' and are turned into the
// native separator.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace yel::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = "yel_" + std::string(info != nullptr ? info->name() : "test") + "_" +
                       std::to_string(runId()) + "_" + std::to_string(counter++);
    for (char& c : leaf)
      if (c == '/') c = '_';
    root_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Narrow (ASCII) path of a relative name inside the folder; the folder itself for "".
  std::string path(const std::string& relative = "") const {
    std::string result = root_.string();
    if (!relative.empty()) result += platform::nativeSeparator + native(relative);
    return result;
  }
  // The same as UTF-16, for names with characters beyond ASCII.
  std::u16string widePath(const std::u16string& relative = u"") const {
    std::string narrow = root_.string();
    std::u16string result(narrow.begin(), narrow.end());  // the scratch root is ASCII
    if (!relative.empty()) {
      result += static_cast<char16_t>(platform::nativeSeparator);
      for (char16_t c : relative) result += c == u'/' ? static_cast<char16_t>(platform::nativeSeparator) : c;
    }
    return result;
  }
  std::filesystem::path fsPath(const std::u16string& relative) const {
    return std::filesystem::path(widePath(relative));
  }

  void write(const std::string& relative, const std::string& content) const {
    std::ofstream out(path(relative), std::ios::binary);
    out << content;
  }
  std::string read(const std::string& relative) const { return readPath(path(relative)); }
  static std::string readPath(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every entry below `root` by its relative name ('/' between folders) with its content;
  // folders as "<folder>". What a test compares to see all that is left, leftovers included.
  static std::map<std::string, std::string> contentsOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::string name = std::filesystem::relative(entry.path(), root).generic_string();
      found[name] = entry.is_directory() ? "<folder>" : readPath(entry.path());
    }
    return found;
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }
  bool isFolder(const std::string& relative) const { return std::filesystem::is_directory(path(relative)); }

 private:
  static std::string native(std::string text) {
    for (char& c : text)
      if (c == '/') c = platform::nativeSeparator;
    return text;
  }
  // Tells concurrent runs of the suite apart (the same test may run in several processes).
  static unsigned runId() {
    static const unsigned id = std::random_device{}();
    return id;
  }

  std::filesystem::path root_;
};

}  // namespace yel::testing
