// Helpers of the archive tests: a scratch folder, files from bytes, hand-built headers, a yelpack
// command with its output captured, and a walk over an archive through the reader that records
// what it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "run/error_reporter.h"
#include "pack/archive_writer.h"
#include "pack/block_encoder.h"
#include "ui/scripted/scripted_interaction.h"
#include "util/charset.h"

namespace yel::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("yel-archive-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(++counter) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> markerBytes() {
  std::vector<uint8_t> m(block::markerSize);
  block::makeArchiveMarker(m.data());
  return m;
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Runs a yelpack command (such as commandList or commandTestData) with its output captured.
inline int runCommand(int (*command)(const std::vector<std::string>&, std::FILE*),
                      const std::vector<std::string>& args, std::string* output) {
  std::FILE* out = std::tmpfile();
  const int code = command(args, out);
  std::rewind(out);
  output->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) output->append(buffer, n);
  std::fclose(out);
  return code;
}

// The front end of a test: scripted answers, recorded lines, fatal ends caught as a jump.
class ArchiveTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.install();
    errorReporter().reset();
  }
  std::vector<std::string> errors() const { return ui.linesOf(ScriptedInteraction::Line::error); }
  bool sawError(const std::string& text) const {
    for (const std::string& e : errors()) {
      if (e.find(text) != std::string::npos) return true;
    }
    return false;
  }
  ScriptedInteraction ui;
  ScratchFolder scratch;
};

// One entry as the reader decoded it.
struct SeenEntry {
  uint8_t type = 0;
  uint16_t flags = 0;
  std::string name;        // OEM name as stored
  std::u16string wideName;
  uint64_t unpSize = 0, packSize = 0;
  uint32_t attributes = 0, fileCrc = 0, dosTime = 0;
  uint8_t method = 0, unpackVersion = 0, hostSystem = 0;
  TimeRecord modified{}, created{}, accessed{};
  bool headerCrcOk = false;
};

// Reads every header of the archive (following volumes at end blocks that announce one).
inline std::vector<SeenEntry> walk(ArchiveReader& reader, int* volumes = nullptr) {
  std::vector<SeenEntry> seen;
  if (volumes) *volumes = 1;
  while (reader.readHeader() != 0) {
    const uint8_t type = reader.lastHeaderType;
    if (type == block::typeFile || type == block::typeService) {
      const EntryHeader& e = type == block::typeFile ? reader.fileHeader : reader.subHeader;
      SeenEntry s;
      s.type = type;
      s.flags = e.flags;
      s.name = e.name;
      s.wideName = e.wideName;
      s.unpSize = e.fullUnpSize;
      s.packSize = e.fullPackSize;
      s.attributes = e.attributes;
      s.fileCrc = e.fileCrc;
      s.dosTime = e.dosTime;
      s.method = e.method;
      s.unpackVersion = e.unpackVersion;
      s.hostSystem = e.hostSystem;
      s.modified = e.modificationTime;
      s.created = e.creationTime;
      s.accessed = e.accessTime;
      s.headerCrcOk = reader.lastHeaderCrcOk;
      seen.push_back(std::move(s));
    } else if (type == block::typeEnd) {
      if ((reader.endHeader.flags & block::endNextVolume) == 0) break;
      if (!reader.nextVolume(nullptr, 'T')) break;
      if (volumes) ++*volumes;
      reader.seek(reader.currentBlockPos);
      continue;
    }
    reader.seekToNextBlock();
  }
  return seen;
}

}  // namespace yel::test
