// The conformance archives (made by another archiver) through the block decoder: every LZ and PPM
// entry must decode to the CRC-32 stored in its header, LZ with the fast and with the careful loop,
// filtered blocks included. The old method decodes nothing. The archive reader finds
// the entries and their packed parts across volumes; the decoder reads them from memory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "archive/archive_reader.h"
#include "archive_test_support.h"
#include "lz_test_support.h"

namespace yel {
namespace {

struct WalkedEntry {
  std::string name;
  uint32_t flags = 0;
  uint32_t fileCrc = 0;
  uint32_t unpackVersion = 0, method = 0;
  uint64_t unpackedSize = 0;
  std::vector<uint8_t> packed;  // all parts, in volume order
};

// Collects the file entries of a set of volumes starting at `path`.
bool walk(const std::string& path, std::vector<WalkedEntry>& entries) {
  ArchiveReader reader;
  if (!reader.openArchive(path.c_str(), nullptr)) return false;
  for (;;) {
    if (reader.readHeader() == 0) break;
    if (reader.lastHeaderType == block::typeFile && !reader.fileHeader.isDirectory()) {
      const EntryHeader& e = reader.fileHeader;
      std::vector<uint8_t> part(e.fullPackSize);
      reader.seek(reader.nextBlockPos - int64_t(e.fullPackSize));
      if (reader.read(part.data(), uint32_t(part.size())) != int64_t(part.size())) return false;
      if ((e.flags & block::entryContinuedFromPrevious) && !entries.empty()) {
        entries.back().packed.insert(entries.back().packed.end(), part.begin(), part.end());
        entries.back().fileCrc = e.fileCrc;  // the last part holds the data CRC
      } else {
        WalkedEntry w;
        w.name = e.name;
        w.flags = e.flags;
        w.fileCrc = e.fileCrc;
        w.unpackVersion = e.unpackVersion;
        w.method = e.method;
        w.unpackedSize = e.fullUnpSize;
        w.packed = std::move(part);
        entries.push_back(std::move(w));
      }
    } else if (reader.lastHeaderType == block::typeEnd) {
      if ((reader.endHeader.flags & block::endNextVolume) == 0) break;
      if (!reader.nextVolume(nullptr, 'T')) return false;
      reader.seek(reader.currentBlockPos);  // the switch has read the new volume's first header
      continue;
    }
    reader.seekToNextBlock();
  }
  return true;
}

std::string conformancePath(const std::string& name) {
  return std::string(YEL_CONFORMANCE_DIR) + "/" + name;
}

bool haveConformance() {
  std::ifstream f(conformancePath("README.md"));
  return f.good();
}

struct Outcome {
  std::string name;
  bool crcOk;
  DecodeStop stop;
};

// Decodes every compressed entry of the set with one decoder (so solid entries continue).
std::vector<Outcome> decodeAll(const std::string& path, bool fastLoop = true) {
  std::vector<WalkedEntry> entries;
  EXPECT_TRUE(walk(path, entries)) << path;
  std::vector<Outcome> outcomes;
  PackedStream stream;
  LzDecoder decoder(&stream, &stream);
  decoder.init();
  decoder.setFastLoopEnabled(fastLoop);
  for (const WalkedEntry& e : entries) {
    if (e.method == 0x30 || (e.flags & 0x0004)) continue;  // stored or encrypted
    stream.reset();
    stream.setMemorySource(e.packed.data(), static_cast<int64_t>(e.packed.size()));
    stream.discardOutput = true;
    decoder.setOutputLimit(static_cast<int64_t>(e.unpackedSize));
    decoder.unpack(e.unpackVersion, (e.flags & 0x0010) != 0);
    bool ok = ~stream.unpackedCrc == e.fileCrc &&
              stream.unpackedWritten == static_cast<int64_t>(e.unpackedSize);
    outcomes.push_back({e.name, ok, decoder.lastStop()});
  }
  return outcomes;
}

TEST(LzConformance, LzArchivesDecodeToTheirStoredCrc) {
  if (!haveConformance()) GTEST_SKIP() << "conformance folder not found: " << YEL_CONFORMANCE_DIR;
  struct Set {
    const char* file;
    size_t compressedEntries;
  } sets[] = {
      {"lz-html-dirs.yel", 3},
      {"lz-4mb-window-20mb-out.yel", 1},
      {"lz-solid-5files.yel", 5},
      {"vol-lz-4parts.part1.yel", 1},  // parts 2 to 4 follow through the reader
      {"filter-delta-bmp.yel", 1},
      {"filter-x86-calls.yel", 1},
      {"filter-rgb-delta-bmp.yel", 1},
      // PPM: one block with a model reset per entry; a solid set continuing the model in new
      // blocks; a PPM block switching to LZ within the entry; small entries with own models.
      {"ppm-html-dirs.yel", 3},
      {"ppm-text-18k.yel", 1},
      {"ppm-solid-3files.yel", 3},
      {"ppm-then-lz-switch-73k.yel", 1},
      {"ppm-dos-host-2files.yel", 2},
  };
  for (const Set& set : sets) {
    for (bool fast : {true, false}) {
      auto outcomes = decodeAll(conformancePath(set.file), fast);
      EXPECT_EQ(outcomes.size(), set.compressedEntries) << set.file;
      for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.crcOk) << set.file << ": " << o.name << (fast ? " fast" : " careful");
        EXPECT_EQ(o.stop, DecodeStop::endOfEntry) << set.file << ": " << o.name;
      }
    }
  }
}

// The old method decodes nothing.
TEST(LzConformance, UnsupportedContentStopsCleanly) {
  if (!haveConformance()) GTEST_SKIP() << "conformance folder not found: " << YEL_CONFORMANCE_DIR;
  struct Set {
    const char* file;
    DecodeStop expected;
  } sets[] = {
      {"old-v20-unsupported.yel", DecodeStop::badVersion},
  };
  for (const Set& set : sets) {
    auto outcomes = decodeAll(conformancePath(set.file));
    ASSERT_FALSE(outcomes.empty()) << set.file;
    EXPECT_FALSE(outcomes[0].crcOk) << set.file;
    EXPECT_EQ(outcomes[0].stop, set.expected) << set.file;
  }
}

}  // namespace
}  // namespace yel
