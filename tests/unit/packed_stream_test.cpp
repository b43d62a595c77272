// The packed stream over real archive files made by the writer: reads that cross volume parts,
// the switch at the exact end of a part, the packed-part CRC, decryption in whole cipher blocks,
// and the destinations (memory, file, discarded).
#include <gtest/gtest.h>

#include <random>

#include "archive/disk_file.h"
#include "archive_test_support.h"
#include "crypt/crc32.h"
#include "lz_test_support.h"
#include "unpack/packed_stream.h"

namespace yel::test {
namespace {

std::string randomData(size_t n) {
  std::mt19937 generator(42);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

class PackedStreamTest : public ArchiveTestBase {
 protected:
  // Writes one stored entry holding `data` and returns the volume names.
  std::vector<std::string> writeEntry(const std::string& data, pack::WriterOptions options) {
    pack::ArchiveWriter writer(std::move(options));
    EXPECT_TRUE(writer.begin(scratch.file("s.yel"))) << writer.error();
    pack::EntrySource entry;
    entry.archiveName = u"data.bin";
    entry.size = data.size();
    entry.attributes = platform::attributeArchive;
    entry.modificationTime = TimeRecord{2022, 1, 2, 3, 4, 6, 0, 0, 0};
    auto offset = std::make_shared<size_t>(0);
    entry.read = [data, offset](uint8_t* out, size_t n) -> int64_t {
      size_t step = std::min(n, data.size() - *offset);
      std::memcpy(out, data.data() + *offset, step);
      *offset += step;
      return static_cast<int64_t>(step);
    };
    EXPECT_TRUE(writer.add(entry)) << writer.error();
    EXPECT_TRUE(writer.finish()) << writer.error();
    return writer.volumeNames();
  }

  // Opens the archive and stands the stream at the packed data of its first entry.
  void openAtEntry(const std::string& name) {
    ASSERT_TRUE(reader.open(name.c_str()));
    ASSERT_TRUE(reader.checkArchive(false));
    ASSERT_GT(reader.searchBlock(block::typeFile), 0);
    reader.seek(reader.nextBlockPos - static_cast<int64_t>(reader.fileHeader.fullPackSize));
    stream.archive = &reader;
    stream.packedLeft = reader.fileHeader.fullPackSize;
    stream.continueInNextVolume = (reader.fileHeader.flags & block::entryContinuedInNext) != 0;
    stream.volumeSize = reader.length();
  }

  // Writes `data` as one encrypted entry, stands the stream at it and sets up its decryption.
  void openEncryptedEntry(const std::string& data, const char* password) {
    pack::WriterOptions writerOptions;
    writerOptions.encryptData = true;
    writerOptions.password = password;
    auto volumes = writeEntry(data, std::move(writerOptions));
    openAtEntry(volumes[0]);
    const EntryHeader& header = reader.fileHeader;
    stream.setDecryption(header.unpackVersion, password,
                         (header.flags & block::entrySalt) != 0 ? header.salt : nullptr,
                         header.unpackVersion >= 36);
  }

  // Reads to the end in requests of `chunk` bytes.
  std::string readAll(uint32_t chunk, std::string already = "") {
    std::vector<uint8_t> buffer(chunk + 16);
    for (;;) {
      int32_t got = stream.readPacked(buffer.data(), chunk);
      EXPECT_GE(got, 0);
      if (got <= 0) return already;
      already.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
  }

  ExtractionOptions options;
  ArchiveReader reader{&options};
  PackedStream stream;
};

TEST_F(PackedStreamTest, ARequestCrossingAVolumePartIsFilledFromTheNextVolume) {
  const std::string data = randomData(5000);
  pack::WriterOptions writerOptions;
  writerOptions.volumeSize = 1500;
  auto volumes = writeEntry(data, std::move(writerOptions));
  ASSERT_GE(volumes.size(), 3u);
  openAtEntry(volumes[0]);
  const uint32_t firstPart = static_cast<uint32_t>(stream.packedLeft);
  ASSERT_TRUE(stream.continueInNextVolume);

  std::vector<uint8_t> buffer(firstPart + 200);
  ASSERT_EQ(stream.readPacked(buffer.data(), firstPart + 100), static_cast<int32_t>(firstPart + 100));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), firstPart + 100),
            data.substr(0, firstPart + 100));
  EXPECT_EQ(std::string(reader.name()), volumes[1]);
  EXPECT_EQ(readAll(4096, data.substr(0, firstPart + 100)), data);
  EXPECT_TRUE(errors().empty()) << errors()[0];  // every packed part CRC matched
}

TEST_F(PackedStreamTest, AReadEndingAtAPartSwitchesVolumesAtOnce) {
  const std::string data = randomData(4000);
  pack::WriterOptions writerOptions;
  writerOptions.volumeSize = 1500;
  auto volumes = writeEntry(data, std::move(writerOptions));
  openAtEntry(volumes[0]);
  const uint32_t firstPart = static_cast<uint32_t>(stream.packedLeft);
  std::vector<uint8_t> buffer(firstPart + 16);
  ASSERT_EQ(stream.readPacked(buffer.data(), firstPart), static_cast<int32_t>(firstPart));
  EXPECT_EQ(std::string(reader.name()), volumes[1]);
  EXPECT_EQ(stream.packedRead, 0u);  // re-armed for the new part
  EXPECT_EQ(readAll(1024, data.substr(0, firstPart)), data);
}

TEST_F(PackedStreamTest, DamagedPartIsReportedAtTheSwitch) {
  const std::string data = randomData(3000);
  pack::WriterOptions writerOptions;
  writerOptions.volumeSize = 1500;
  auto volumes = writeEntry(data, std::move(writerOptions));
  std::vector<uint8_t> first = readBytes(volumes[0]);
  first[first.size() - 40] ^= 0x55;  // inside the entry's data, before the end block
  writeBytes(volumes[0], first);
  openAtEntry(volumes[0]);
  readAll(65536);
  EXPECT_TRUE(sawError("Packed data CRC failed in data.bin"));
}

TEST_F(PackedStreamTest, MissingNextVolumeFailsTheRead) {
  const std::string data = randomData(3000);
  pack::WriterOptions writerOptions;
  writerOptions.volumeSize = 1500;
  auto volumes = writeEntry(data, std::move(writerOptions));
  std::filesystem::remove(volumes[1]);
  openAtEntry(volumes[0]);
  std::vector<uint8_t> buffer(65536);
  EXPECT_EQ(stream.readPacked(buffer.data(), 65536), -1);
  EXPECT_TRUE(stream.nextVolumeMissing);
  EXPECT_TRUE(sawError("The required volume is absent"));
  EXPECT_EQ(std::string(reader.name()), volumes[0]);  // the previous volume is open again
}

TEST_F(PackedStreamTest, EncryptedEntryIsDecryptedInWholeBlocks) {
  const std::string data = randomData(1000);  // not a multiple of 16: the last block is padded
  openEncryptedEntry(data, "block by block");
  const EntryHeader& header = reader.fileHeader;
  ASSERT_EQ(header.fullPackSize % 16, 0u);

  // Nothing asked: nothing read, but the front end still sees the progress and a pump.
  size_t progressBefore = ui.progress.size();
  uint8_t none[16];
  EXPECT_EQ(stream.readPacked(none, 0), 0);
  EXPECT_EQ(ui.progress.size(), progressBefore + 1);

  std::string plain = readAll(48);
  ASSERT_EQ(plain.size(), header.fullPackSize);
  EXPECT_EQ(plain.substr(0, data.size()), data);
}

// A source that delivers a few bytes at a time still fills whole requests; for an encrypted entry
// a request is taken down to whole cipher blocks, so the chain holds from one call to the next.
TEST_F(PackedStreamTest, WholeRequestsFromASourceOfPiecesInWholeCipherBlocks) {
  const std::string data = randomData(1000);
  openEncryptedEntry(data, "in pieces");
  const EntryHeader& header = reader.fileHeader;
  PieceSource pieces;
  pieces.bytes.resize(header.fullPackSize);
  ASSERT_EQ(reader.read(pieces.bytes.data(), uint32_t(header.fullPackSize)),
            int64_t(header.fullPackSize));
  stream.archive = nullptr;
  stream.setUpstreamSource(&pieces);

  std::vector<uint8_t> plain(header.fullPackSize + 16);
  ASSERT_EQ(stream.readPacked(plain.data(), 100), 96);
  ASSERT_EQ(stream.readPacked(plain.data() + 96, 4096), int32_t(header.fullPackSize - 96));
  EXPECT_EQ(stream.readPacked(plain.data(), 4096), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()), data.size()), data);
  EXPECT_GT(pieces.calls, header.fullPackSize / 7);
}

TEST_F(PackedStreamTest, Destinations) {
  const uint8_t bytes[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const uint32_t crcOfAll = crc32Update(0xFFFFFFFF, bytes, sizeof bytes);

  // Memory: a write of exactly the room left is stored, one byte more is dropped whole.
  uint8_t memory[12] = {};
  stream.setMemoryDestination(memory, 10);
  stream.writeUnpacked(bytes, 10);
  stream.writeUnpacked(bytes + 10, 1);
  stream.writeUnpacked(bytes + 10, 0);
  EXPECT_EQ(memory[9], 10);
  EXPECT_EQ(memory[10], 0);
  EXPECT_EQ(stream.memoryRoom, 0);
  EXPECT_EQ(stream.unpackedWritten, 11);
  EXPECT_EQ(stream.unpackedCrc, crcOfAll);

  // A file: written; discarded: nothing reaches it, the count and the CRC are exact all the same.
  stream.reset();
  DiskFile file;
  ASSERT_TRUE(file.create(scratch.file("out.bin").c_str()));
  stream.setSourceAndDestination(nullptr, &file);
  stream.writeUnpacked(bytes, 5);
  stream.discardOutput = true;
  stream.writeUnpacked(bytes + 5, 6);
  file.close();
  EXPECT_EQ(readBytes(scratch.file("out.bin")), std::vector<uint8_t>(bytes, bytes + 5));
  EXPECT_EQ(stream.unpackedWritten, 11);
  EXPECT_EQ(stream.unpackedCrc, crcOfAll);
}

}  // namespace
}  // namespace yel::test
