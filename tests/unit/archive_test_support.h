// Helpers of the archive tests: a scratch folder, files from bytes, hand-built headers, a yelpack
// command with its output captured, and a walk over an archive through the reader that records
// what it saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Marker, main header, the given blocks, an end block.
inline std::vector<uint8_t> archiveOf(const std::vector<std::vector<uint8_t>>& blocks,
                                      bool endBlock = true) {
  std::vector<uint8_t> a = markerBytes();
  append(a, pack::encodeMainHeader(0, 0));
  for (const std::vector<uint8_t>& b : blocks) append(a, b);
  if (endBlock) append(a, pack::encodeEndBlock(0, 0));
  return a;
}

// An entry of a test archive: its name, its data and the fields the writer takes.
struct TestEntry {
  std::u16string name;
  std::string data;
  bool directory = false;
  uint32_t attributes = platform::attributeArchive;
  TimeRecord modified{2021, 6, 15, 10, 20, 31, 1234567, 0, 0};
  TimeRecord created{};
  TimeRecord accessed{};
};

// The writer's source of a test entry; `offset` counts the bytes delivered.
inline pack::EntrySource sourceOf(const TestEntry& e, size_t* offset) {
  pack::EntrySource s;
  s.archiveName = e.name;
  s.directory = e.directory;
  s.attributes = e.directory ? platform::attributeDirectory : e.attributes;
  s.size = e.data.size();
  s.modificationTime = e.modified;
  s.creationTime = e.created;
  s.accessTime = e.accessed;
  *offset = 0;
  const std::string* data = &e.data;
  s.read = [data, offset](uint8_t* out, size_t n) -> int64_t {
    const size_t step = std::min(n, data->size() - *offset);
    std::memcpy(out, data->data() + *offset, step);
    *offset += step;
    return int64_t(step);
  };
  return s;
}

// Writes the entries as an archive (or its volumes, whose names are returned).
inline std::vector<std::string> writeArchive(const std::string& path, pack::WriterOptions options,
                                             const std::vector<TestEntry>& entries,
                                             int estimate = 1) {
  pack::ArchiveWriter writer(std::move(options));
  EXPECT_TRUE(writer.begin(path, estimate)) << writer.error();
  for (const TestEntry& e : entries) {
    size_t offset = 0;
    EXPECT_TRUE(writer.add(sourceOf(e, &offset))) << writer.error();
  }
  EXPECT_TRUE(writer.finish()) << writer.error();
  return writer.volumeNames();
}

// Where each block after the main header starts, read with `password` for encrypted headers
// (empty when the archive cannot be opened).
inline std::vector<int64_t> blockStarts(const std::string& path, const char* password) {
  ExtractionOptions options;
  std::snprintf(options.password, sizeof options.password, "%s", password);
  ArchiveReader reader(&options);
  std::vector<int64_t> starts;
  if (!reader.openArchive(path.c_str(), nullptr)) return starts;
  while (reader.readHeader() != 0) {
    starts.push_back(reader.currentBlockPos);
    reader.seekToNextBlock();
  }
  return starts;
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
