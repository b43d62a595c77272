// The conformance archives (made by another archiver) through the LZ decoder: every LZ entry must
// decode to the CRC-32 stored in its header. Archives that need PPM or filters must stop cleanly
// at the unsupported block.
//
// TEST-ONLY HEADER WALKER: until the archive reader exists, this file walks the block headers
// itself, reading only what these archives need (marker, main flags, file entries with their
// sizes, CRC, unpack version, method and flags; multi-volume parts are concatenated). It checks
// no header CRC and trusts the input. Replace it with ArchiveReader once that lands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crypt/crc32.h"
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

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// Walks one or more volume files; entries continued from a previous volume (flag 0x0001) are
// appended to the previous entry's packed data.
bool walk(const std::vector<std::string>& volumes, std::vector<WalkedEntry>& entries) {
  for (const std::string& path : volumes) {
    std::vector<uint8_t> a = readFile(path);
    if (a.size() < 7 || std::memcmp(a.data(), "Yel!\x1a\x07\x00", 7) != 0) return false;
    size_t pos = 7;
    while (pos + 7 <= a.size()) {
      const uint8_t* h = a.data() + pos;
      uint32_t type = h[2], flags = le16(h + 3), headSize = le16(h + 5);
      if (headSize < 7 || pos + headSize > a.size()) return false;
      uint64_t dataSize = 0;
      if (type == 0x74 || type == 0x7A) {
        dataSize = le32(h + 7);
        uint64_t unpacked = le32(h + 11);
        if (flags & 0x0100) {
          dataSize |= uint64_t{le32(h + 32)} << 32;
          unpacked |= uint64_t{le32(h + 36)} << 32;
        }
        if (pos + headSize + dataSize > a.size()) return false;
        const uint8_t* data = h + headSize;
        if (type == 0x74 && (flags & 0x00E0) != 0x00E0) {
          if ((flags & 0x0001) && !entries.empty()) {
            entries.back().packed.insert(entries.back().packed.end(), data, data + dataSize);
            entries.back().fileCrc = le32(h + 16);  // the last part holds the data CRC
          } else {
            WalkedEntry e;
            uint32_t nameSize = le16(h + 26);
            const uint8_t* name = h + ((flags & 0x0100) ? 40 : 32);
            e.name.assign(name, name + nameSize);
            e.flags = flags;
            e.fileCrc = le32(h + 16);
            e.unpackVersion = h[24];
            e.method = h[25];
            e.unpackedSize = unpacked;
            e.packed.assign(data, data + dataSize);
            entries.push_back(std::move(e));
          }
        }
      } else if (type == 0x7B) {
        break;
      } else if (type != 0x73 && (flags & 0x8000)) {
        dataSize = le32(h + 7);
      }
      pos += headSize + dataSize;
    }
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
  LzStop stop;
};

// Decodes every compressed entry of the set with one decoder (so solid entries continue).
std::vector<Outcome> decodeAll(const std::vector<std::string>& volumes, bool fastLoop = true) {
  std::vector<WalkedEntry> entries;
  EXPECT_TRUE(walk(volumes, entries));
  std::vector<Outcome> outcomes;
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.init();
  decoder.setFastLoopEnabled(fastLoop);
  for (const WalkedEntry& e : entries) {
    if (e.method == 0x30 || (e.flags & 0x0004)) continue;  // stored or encrypted
    stream.reset();
    stream.setMemorySource(e.packed.data(), static_cast<int64_t>(e.packed.size()));
    stream.discardOutput = true;
    decoder.outputLimit = static_cast<int64_t>(e.unpackedSize);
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
    std::vector<std::string> files;
    size_t compressedEntries;
  } sets[] = {
      {{"lz-html-dirs.yel"}, 3},
      {{"lz-4mb-window-20mb-out.yel"}, 1},
      {{"lz-solid-5files.yel"}, 5},
      {{"vol-lz-4parts.part1.yel", "vol-lz-4parts.part2.yel", "vol-lz-4parts.part3.yel",
        "vol-lz-4parts.part4.yel"},
       1},
  };
  for (const Set& set : sets) {
    std::vector<std::string> paths;
    for (const auto& f : set.files) paths.push_back(conformancePath(f));
    for (bool fast : {true, false}) {
      auto outcomes = decodeAll(paths, fast);
      EXPECT_EQ(outcomes.size(), set.compressedEntries) << set.files[0];
      for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.crcOk) << set.files[0] << ": " << o.name << (fast ? " fast" : " careful");
        EXPECT_EQ(o.stop, LzStop::endOfEntry) << set.files[0] << ": " << o.name;
      }
    }
  }
}

// PPM and filter archives stop at the first unsupported block; the old method decodes nothing.
TEST(LzConformance, UnsupportedContentStopsCleanly) {
  if (!haveConformance()) GTEST_SKIP() << "conformance folder not found: " << YEL_CONFORMANCE_DIR;
  struct Set {
    const char* file;
    LzStop expected;
  } sets[] = {
      {"ppm-text-18k.yel", LzStop::ppmUnsupported},
      {"ppm-then-lz-switch-73k.yel", LzStop::ppmUnsupported},
      {"filter-x86-calls.yel", LzStop::filterUnsupported},
      {"filter-delta-bmp.yel", LzStop::filterUnsupported},
      {"old-v20-unsupported.yel", LzStop::badVersion},
  };
  for (const Set& set : sets) {
    auto outcomes = decodeAll({conformancePath(set.file)});
    ASSERT_FALSE(outcomes.empty()) << set.file;
    EXPECT_FALSE(outcomes[0].crcOk) << set.file;
    EXPECT_EQ(outcomes[0].stop, set.expected) << set.file;
  }
}

}  // namespace
}  // namespace yel
