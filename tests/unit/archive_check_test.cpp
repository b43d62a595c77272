// The completeness check: how many bytes a cut archive or a missing volume lacks, read from the
// headers alone, and that the walk shows nothing and leaves the run's error state as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "extract/archive_check.h"
#include "run/run_state.h"
#include "unit/archive_test_support.h"

namespace yel::test {
namespace {

class ArchiveCheckTest : public ArchiveTestBase {
 protected:
  void TearDown() override {
    forgetVolumeLocations();
    resetRunState();
  }
};

struct Cut {
  const char* what;
  int64_t keep;      // bytes left (from the start), negative: from the end
  uint64_t missing;  // exactly, or (with lowerBound) at least this and never more than was cut
  bool lowerBound;
};

TEST_F(ArchiveCheckTest, CountsWhatACutArchiveDeclaresBeyondItsEnd) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted headers" : "plain headers");
    const std::string path = scratch.file(encrypted ? "e.yel" : "p.yel");
    pack::WriterOptions options;
    if (encrypted) {
      options.encryptHeaders = true;
      options.password = "pw";
      std::snprintf(runState().password, sizeof runState().password, "pw");
    }
    writeArchive(path, std::move(options), {{u"a.txt", "hello"}, {u"big.bin", std::string(5000, 'x')}});
    const std::vector<int64_t> starts = blockStarts(path, "pw");  // a.txt, big.bin, the end block
    ASSERT_EQ(starts.size(), 3u);
    const std::vector<uint8_t> whole = readBytes(path);
    const int64_t size = int64_t(whole.size());
    const int64_t end = starts[2];
    std::vector<Cut> cuts = {
        {"complete", size, 0, false},
        {"inside the data of the last entry", end - 100, 100, !encrypted},
        {"inside the header of the last entry", starts[1] + 20, 1, true},
        {"inside the end block", end + 3, 1, true},
    };
    // A cut between blocks looks like an archive without an end block: nothing to count.
    if (!encrypted) cuts.push_back({"at the end block", end, 0, false});
    for (const Cut& c : cuts) {
      SCOPED_TRACE(c.what);
      writeBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + c.keep));
      errorReporter().setErrorCode(exitWarning);
      runState().errorCount = 1;
      const uint64_t missing = missingArchiveBytes(path.c_str());
      if (c.lowerBound) {
        EXPECT_GE(missing, c.missing);
        EXPECT_LE(missing, uint64_t(size - c.keep));
      } else {
        EXPECT_EQ(missing, c.missing);
      }
      // Nothing shown, the run's state as it was.
      EXPECT_TRUE(errors().empty());
      EXPECT_EQ(errorReporter().exitCode(), exitWarning);
      EXPECT_EQ(runState().errorCount, 1);
      errorReporter().reset();
    }
  }
}

TEST_F(ArchiveCheckTest, AMissingVolumeCountsAsLargeAsTheOneBeforeIt) {
  pack::WriterOptions options;
  options.volumeSize = 600;
  const std::string base = scratch.file("v.yel");
  const std::vector<std::string> names = writeArchive(base, std::move(options), {{u"data.bin", std::string(1500, 'v')}});
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(missingArchiveBytes(names[0].c_str()), 0u);

  // The last one moved away: asked for (the answer is kept for the extraction), or missing when
  // declined.
  const std::string moved = scratch.file("elsewhere.bin");
  std::filesystem::rename(names.back(), moved);
  ui.nextVolumes = {"\x01"};
  EXPECT_EQ(missingArchiveBytes(names[0].c_str()), std::filesystem::file_size(names[names.size() - 2]));
  ui.nextVolumes = {moved};
  EXPECT_EQ(missingArchiveBytes(names[0].c_str()), 0u);
  ASSERT_NE(rememberedVolumeLocation(names.back().c_str()), nullptr);
  EXPECT_EQ(std::string(rememberedVolumeLocation(names.back().c_str())), moved);
  EXPECT_EQ(missingArchiveBytes(names[0].c_str()), 0u);  // not asked again
  EXPECT_TRUE(ui.nextVolumes.empty());
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace yel::test
