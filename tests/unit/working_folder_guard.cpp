// Extraction changes the current folder to its output folder, and a test's scratch folder is removed
// when the test ends. Without this guard a test that extracts and forgets to change back leaves every
// later test in the same process in a folder that no longer exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

class WorkingFolderGuard : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    std::error_code error;
    folder_ = std::filesystem::current_path(error);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (folder_.empty()) return;
    std::error_code error;
    std::filesystem::current_path(folder_, error);
  }

 private:
  std::filesystem::path folder_;
};

// Registered before main runs the tests; gtest takes ownership of the listener.
[[maybe_unused]] const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new WorkingFolderGuard);
  return true;
}();

}  // namespace
