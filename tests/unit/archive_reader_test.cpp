// The reader against hand-built and damaged headers: every header that claims more than its
// bytes hold is rejected as damaged without reading outside them (ASan watches), the failure
// table's messages and codes, the main-header and entry edge cases, and volume naming.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "unpack/comment.h"
#include "archive_test_support.h"
#include "crypt/crc32.h"

namespace yel::test {
namespace {

using pack::Bytes;
using pack::EntryFields;

Bytes fileHeader(const std::string& name, uint16_t extraFlags = 0, uint32_t size = 0) {
  EntryFields f;
  f.flags = extraFlags;
  f.name.assign(name.begin(), name.end());
  f.packSize = size;
  f.unpSize = size;
  f.dosTime = 0x52A36C42;
  return pack::encodeEntryHeader(f);
}

// Sets the size field and recomputes the CRC of a hand-edited header.
Bytes resealed(Bytes header) {
  pack::finishHeader(header);
  return header;
}

// A header whose size field is set to `size` with the CRC made to match the bytes present.
Bytes withClaimedSize(Bytes header, uint16_t size) {
  block::store16(header.data() + block::offsetHeaderSize, size);
  const uint32_t crc = ~crc32Update(0xFFFFFFFF, header.data() + 2, uint32_t(header.size() - 2));
  block::store16(header.data(), uint16_t(crc));
  return header;
}

class ArchiveReaderTest : public ArchiveTestBase {
 protected:
  // Opens the bytes as an archive; the reader stands behind the main header.
  std::unique_ptr<ArchiveReader> open(const Bytes& bytes, bool expectOpen = true) {
    const std::string path = scratch.file("a" + std::to_string(++count_) + ".yel");
    writeBytes(path, bytes);
    auto reader = std::make_unique<ArchiveReader>();
    EXPECT_EQ(reader->openArchive(path.c_str(), nullptr), expectOpen);
    return reader;
  }
  int count_ = 0;
};

struct DamagedCase {
  const char* what;
  Bytes header;
  const char* message;
  int exitCode;
};

// Each damaged header is rejected (readHeader gives 0) with the message and code of its kind.
TEST_F(ArchiveReaderTest, DamagedHeadersAreRejected) {
  std::vector<DamagedCase> cases;
  cases.push_back({"header size below 7", withClaimedSize(fileHeader("a"), 5), "header is corrupt", 3});
  {
    // Fixed fields need 32 bytes; this header claims 20.
    Bytes h = fileHeader("a");
    h.resize(20);
    cases.push_back({"too small for the fixed fields", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h = fileHeader("abc");
    block::store16(h.data() + block::entryNameSize, 200);
    cases.push_back({"name longer than the header", resealed(h), "header is corrupt", 3});
  }
  cases.push_back({"name above 4095 bytes", fileHeader(std::string(5000, 'n')), "header is corrupt", 3});
  {
    EntryFields f;
    f.type = block::typeService;
    f.flags = block::entryLargeSizes;
    f.name = {'C', 'M', 'T'};
    f.subData = Bytes(8, 0);
    cases.push_back({"service sub-block with 64-bit sizes", pack::encodeEntryHeader(f), "header is corrupt", 3});
  }
  {
    // A salt flag whose 8 bytes are not there.
    Bytes h = fileHeader("a");
    block::store16(h.data() + block::offsetFlags, block::flagHasData | block::entrySalt);
    cases.push_back({"salt past the header", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h = fileHeader("a");
    block::store16(h.data() + block::offsetFlags, block::flagHasData | block::entryExtendedTimes);
    h.push_back(0x00);
    h.push_back(0xF0);  // creation time given: 4 + 3 more bytes claimed
    cases.push_back({"extended times past the header", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h = fileHeader("a", 0);
    block::store16(h.data() + block::offsetFlags, block::flagHasData | block::entryLargeSizes);
    h.insert(h.begin() + block::entryFixedSize, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    cases.push_back({"packed size beyond any file", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h(block::commonSize, 0);
    h[block::offsetType] = 0x77;
    block::store16(h.data() + block::offsetFlags, block::flagHasData);
    cases.push_back({"data size field missing", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h(block::commonSize, 0);
    h[block::offsetType] = block::typeEnd;
    block::store16(h.data() + block::offsetFlags, block::endDataCrc);
    cases.push_back({"end block without its CRC field", resealed(h), "header is corrupt", 3});
  }
  {
    Bytes h(block::commonSize, 0);
    h[block::offsetType] = block::typeOldComment;
    cases.push_back({"old comment block shorter than 13", resealed(h), "header is corrupt", 3});
  }
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ui.lines.clear();
    errorReporter().reset();
    auto reader = open(archiveOf({c.header}));
    EXPECT_EQ(reader->readHeader(), 0);
    EXPECT_TRUE(sawError(c.message));
    EXPECT_TRUE(sawError("\"???\""));
    EXPECT_EQ(errorReporter().exitCode(), c.exitCode);
    EXPECT_EQ(reader->brokenHeader, 1);
  }
}

// A file that ends inside a header: "Unexpected end of archive", code 1, nothing read past it.
TEST_F(ArchiveReaderTest, TruncatedHeaders) {
  const Bytes whole = archiveOf({fileHeader("name.txt", 0, 4)}, false);
  for (size_t cut : {size_t(20 + 3), size_t(20 + 7), size_t(20 + 30), whole.size() - 1}) {
    SCOPED_TRACE(cut);
    ui.lines.clear();
    errorReporter().reset();
    auto reader = open(Bytes(whole.begin(), whole.begin() + long(cut)));
    EXPECT_EQ(reader->readHeader(), 0);
    EXPECT_TRUE(sawError("Unexpected end of archive"));
    EXPECT_EQ(errorReporter().exitCode(), exitWarning);
  }
  // A header that ends exactly at the file end, followed by nothing: a regular end.
  ui.lines.clear();
  errorReporter().reset();
  auto reader = open(archiveOf({fileHeader("n")}, false));
  EXPECT_NE(reader->readHeader(), 0);
  reader->seekToNextBlock();
  EXPECT_EQ(reader->readHeader(), 0);
  EXPECT_TRUE(errors().empty());
}

// An archive with encrypted headers cut anywhere: at a block's start it ends there (an archive
// need not have an end block); inside a block's salt, its header or its data the walk stops with
// "Unexpected end of archive", reported once, code 1. Within the first 24 bytes of a block nothing
// could be decrypted yet, so even the first block's cut is no wrong password.
TEST_F(ArchiveReaderTest, CutsOfAnArchiveWithEncryptedHeaders) {
  pack::WriterOptions options;
  options.encryptHeaders = true;
  options.encryptData = true;
  options.password = "pw";
  const std::string source = scratch.file("enc.yel");
  const std::string data(40, 'x');
  writeArchive(source, std::move(options), {{u"a.txt", data}, {u"b.txt", data}, {u"c.txt", data}});
  const Bytes whole = readBytes(source);
  const std::vector<int64_t> starts = blockStarts(source, "pw");
  ASSERT_EQ(starts.size(), 4u);  // three entries and the end block
  ExtractionOptions withPassword;
  std::snprintf(withPassword.password, sizeof withPassword.password, "pw");
  const int64_t salt = block::saltSize;
  const struct {
    const char* what;
    int64_t cut;
    size_t entries;  // entries read before the walk stops
    bool unexpectedEnd;
  } cases[] = {
      {"at the second block's start", starts[1], 1, false},
      {"at the end block's start", starts[3], 3, false},
      {"inside the first block's salt", starts[0] + 3, 0, true},
      {"inside the first block's first cipher block", starts[0] + salt + 15, 0, true},
      {"inside the second block's salt", starts[1] + 1, 1, true},
      {"behind the second block's salt", starts[1] + salt, 1, true},
      {"inside the second block's first cipher block", starts[1] + salt + 15, 1, true},
      {"inside the second block's header", starts[1] + salt + 17, 1, true},
      {"inside the second block's data", starts[2] - 1, 2, true},
      {"inside the end block", starts[3] + salt + 3, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui.lines.clear();
    errorReporter().reset();
    const std::string path = scratch.file("cut.yel");
    writeBytes(path, Bytes(whole.begin(), whole.begin() + c.cut));
    ArchiveReader reader(&withPassword);
    ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
    EXPECT_EQ(walk(reader).size(), c.entries);
    const std::vector<std::string> expected =
        c.unexpectedEnd ? std::vector<std::string>{"Unexpected end of archive"} : std::vector<std::string>{};
    EXPECT_EQ(errors(), expected);
    EXPECT_EQ(errorReporter().exitCode(), c.unexpectedEnd ? exitWarning : exitSuccess);
  }
}

// A block that claims data past the file's end: within a petabyte it is a cut, and the walk ends
// at the file's end with "Unexpected end of archive", code 1, without seeking past it; beyond, the
// size is damage, judged before any seek ("header is corrupt", code 3).
TEST_F(ArchiveReaderTest, BlocksEndingPastTheFile) {
  const struct {
    const char* what;
    uint32_t highPackSize;
    bool readable;
    const char* message;
    int code;
  } cases[] = {
      {"a terabyte of data", 0x100, true, "Unexpected end of archive", exitWarning},
      {"2^57 bytes of data", 1u << 25, false, "header is corrupt", exitDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui.lines.clear();
    errorReporter().reset();
    Bytes h = fileHeader("big.bin", 0, 3);
    block::store16(h.data() + block::offsetFlags, block::flagHasData | block::entryLargeSizes);
    const uint8_t high[8] = {uint8_t(c.highPackSize), uint8_t(c.highPackSize >> 8),
                             uint8_t(c.highPackSize >> 16), uint8_t(c.highPackSize >> 24), 0, 0, 0, 0};
    h.insert(h.begin() + block::entryFixedSize, high, high + 8);
    h = resealed(h);
    append(h, {'x', 'y', 'z'});
    auto reader = open(archiveOf({h}));
    EXPECT_EQ(reader->readHeader() != 0, c.readable);
    if (c.readable) {
      reader->seekToNextBlock();
      EXPECT_EQ(reader->tell(), reader->length());
      EXPECT_EQ(reader->readHeader(), 0);
    }
    EXPECT_TRUE(sawError(c.message));
    EXPECT_EQ(errorReporter().exitCode(), c.code);
  }
}

// A name is read whole or the entry is damaged: a name cut to fit its field could name another
// file. Names that fit are read whole whatever their field's layout (a compact Unicode form makes
// the field far longer than the name).
TEST_F(ArchiveReaderTest, NamesThatDoNotFitWholeAreDamaged) {
  auto bytesOf = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  bool unicode = false;
  const Bytes compact700 =
      pack::encodeName(std::u16string(700, u'\u00e9'), std::string(700, 'e'), pack::NameForm::encoded, &unicode);
  Bytes compact1024 = {'x', 0};
  append(compact1024, pack::encodeUnicodeForm(std::u16string(entryNameCapacity, u'\u65e5'), "x"));
  const struct {
    const char* what;
    Bytes field;
    uint16_t flags;
    size_t nameLength;  // characters read (narrow or wide); 0: damaged
  } cases[] = {
      {"1023 OEM bytes", bytesOf(std::string(1023, 'n')), 0, 1023},
      {"1024 OEM bytes", bytesOf(std::string(1024, 'n')), 0, 0},
      {"4095 OEM bytes", bytesOf(std::string(4095, 'n')), 0, 0},
      {"1023 characters in UTF-8", bytesOf(std::string(1023, 'u')), block::entryUnicodeName, 1023},
      {"1024 characters in UTF-8", bytesOf(std::string(1024, 'u')), block::entryUnicodeName, 0},
      {"700 characters in the compact form", compact700, block::entryUnicodeName, 700},
      {"1024 characters in the compact form", compact1024, block::entryUnicodeName, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui.lines.clear();
    errorReporter().reset();
    EntryFields f;
    f.flags = c.flags;
    f.name = c.field;
    auto reader = open(archiveOf({pack::encodeEntryHeader(f)}));
    const bool read = reader->readHeader() != 0;
    EXPECT_EQ(read, c.nameLength != 0);
    if (read) {
      const EntryHeader& e = reader->fileHeader;
      EXPECT_EQ(c.flags != 0 ? wideLength(e.wideName) : std::strlen(e.name), c.nameLength);
      EXPECT_TRUE(errors().empty());
    } else {
      EXPECT_TRUE(sawError("header is corrupt"));
      EXPECT_EQ(errorReporter().exitCode(), exitDataError);
    }
  }
}

// Random damage anywhere in a real archive never makes the reader read outside its buffers
// (ASan) or loop: every walk ends.
TEST_F(ArchiveReaderTest, RandomDamageCorpus) {
  pack::WriterOptions options;
  options.comment = {'c', 'o', 'm'};
  const std::string source = scratch.file("src.yel");
  {
    pack::ArchiveWriter writer(std::move(options));
    ASSERT_TRUE(writer.begin(source));
    for (const char16_t* name : {u"a.txt", u"\u00e9l\u00e8ve\\\u65e5\u672c.txt", u"dir"}) {
      pack::EntrySource e;
      e.archiveName = name;
      e.size = 3;
      e.modificationTime = {2020, 1, 2, 3, 4, 5, 6789, 0, 0};
      e.creationTime = e.modificationTime;
      int left = 3;
      e.read = [&left](uint8_t* out, size_t) -> int64_t {
        if (left == 0) return 0;
        --left;
        *out = 'x';
        return 1;
      };
      ASSERT_TRUE(writer.add(e)) << writer.error();
    }
    ASSERT_TRUE(writer.finish());
  }
  const Bytes original = readBytes(source);
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = original;
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const size_t at = block::markerSize + random() % (damaged.size() - block::markerSize);
      damaged[at] = uint8_t(random());
    }
    if (round % 5 == 0) damaged.resize(block::markerSize + random() % (damaged.size() - block::markerSize));
    const std::string path = scratch.file("d.yel");
    writeBytes(path, damaged);
    errorReporter().reset();
    ArchiveReader reader;
    if (!reader.openArchive(path.c_str(), nullptr)) continue;
    GrowableArray<uint8_t> comment;
    readComment(reader, comment);
    int blocks = 0;
    while (reader.readHeader() != 0 && ++blocks < 1000) reader.seekToNextBlock();
    EXPECT_LT(blocks, 1000);
  }
}

// A wrong header CRC of a file entry: the header is still returned, with the name in the
// message and code 1; a service sub-block's name gets "- ???" so that no lookup matches it.
TEST_F(ArchiveReaderTest, WrongEntryHeaderCrc) {
  Bytes file = fileHeader("named.txt");
  file[0] ^= 0x55;
  EntryFields f;
  f.type = block::typeService;
  f.name = {'C', 'M', 'T'};
  Bytes sub = pack::encodeEntryHeader(f);
  sub[1] ^= 0x55;
  auto reader = open(archiveOf({file, sub}));
  EXPECT_NE(reader->readHeader(), 0);
  EXPECT_FALSE(reader->lastHeaderCrcOk);
  EXPECT_TRUE(sawError("The file \"named.txt\" header is corrupt"));
  EXPECT_EQ(errorReporter().exitCode(), exitWarning);
  reader->seekToNextBlock();
  EXPECT_NE(reader->readHeader(), 0);
  EXPECT_STREQ(reader->subHeader.name, "CMT- ???");
}

// Main header cases: a wrong CRC (tolerated or not), an encryption version above 36, a 13-byte
// header without the version byte, and the old-comment flag that reads 13 bytes whatever the size.
TEST_F(ArchiveReaderTest, MainHeaderCases) {
  {
    Bytes a = archiveOf({});
    a[block::markerSize] ^= 1;
    const std::string path = scratch.file("m.yel");
    writeBytes(path, a);
    ArchiveReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), nullptr, false, false));
    EXPECT_FALSE(reader.checkArchive(false));
    EXPECT_TRUE(sawError("The archive header is corrupt"));
    reader.seek(0);
    EXPECT_TRUE(reader.checkArchive(true));
  }
  {
    errorReporter().reset();
    Bytes a = markerBytes();
    append(a, pack::encodeMainHeader(block::mainEncryptionVersion, 37));
    ui.lines.clear();
    open(a, false);
    EXPECT_EQ(errorReporter().exitCode(), exitWarning);
  }
  {
    auto reader = open(archiveOf({}));
    EXPECT_EQ(reader->mainHeader.encryptionVersion, 0);
    EXPECT_EQ(reader->mainHeader.headerSize, 13);
  }
  {
    // Old-kind comment in the main header: 13 bytes read and checked, the next block at 20.
    Bytes main = pack::encodeMainHeader(block::mainOldComment, 0);
    const Bytes crcPart = main;
    main.resize(20, 0xEE);
    block::store16(main.data() + block::offsetHeaderSize, 20);
    const uint32_t crc = ~crc32Update(0xFFFFFFFF, main.data() + 2, 11);
    block::store16(main.data(), uint16_t(crc));
    Bytes a = markerBytes();
    append(a, main);
    append(a, fileHeader("after"));
    append(a, pack::encodeEndBlock(0, 0));
    auto reader = open(a);
    EXPECT_EQ(reader->hasComment, 1);
    ASSERT_NE(reader->readHeader(), 0);
    EXPECT_STREQ(reader->fileHeader.name, "after");
    EXPECT_EQ(reader->currentBlockPos, 7 + 20);
    GrowableArray<uint8_t> comment;
    EXPECT_FALSE(readComment(*reader, comment));
  }
}

// Entry normalisation and decoding edge cases.
TEST_F(ArchiveReaderTest, EntryEdgeCases) {
  Bytes unknownSize = fileHeader("u");
  block::store32(unknownSize.data() + block::entryUnpSize, 0xFFFFFFFF);
  Bytes slashes = fileHeader("dir/sub/file");
  Bytes emptyUnicode = fileHeader(std::string("oem\0", 4), block::entryUnicodeName);
  EntryFields times;
  times.name = {'t'};
  times.dosTime = 0x52A36C42;  // an even second
  times.extendedTimes = {0x00, 0xC0};  // modification group 0xC: odd second, no bytes
  Bytes oddSecond = pack::encodeEntryHeader(times);
  times.extendedTimes = {0x00, 0x90, 0xAB};  // group 0x9: one byte of remainder
  Bytes oneByte = pack::encodeEntryHeader(times);
  Bytes v15dir = fileHeader("olddir");
  v15dir[block::entryUnpackVersion] = 15;
  block::store32(v15dir.data() + block::entryAttributes, 0x10);
  v15dir = resealed(v15dir);
  Bytes host7 = fileHeader("h");
  host7[block::entryHostSystem] = 7;
  block::store32(host7.data() + block::entryAttributes, 0x81A4);
  host7 = resealed(host7);

  auto reader = open(archiveOf({resealed(unknownSize), slashes, emptyUnicode, oddSecond, oneByte, v15dir, host7}));
  ASSERT_NE(reader->readHeader(), 0);
  EXPECT_EQ(reader->fileHeader.fullUnpSize, 0x7FFFFFFF00000000u);
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  const std::string sep(1, platform::nativeSeparator);
  EXPECT_EQ(std::string(reader->fileHeader.name), "dir" + sep + "sub" + sep + "file");
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  EXPECT_EQ(reader->fileHeader.wideName[0], 0);
  EXPECT_EQ(reader->fileHeader.flags & block::entryUnicodeName, 0);
  EXPECT_STREQ(reader->fileHeader.name, "oem");
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  TimeRecord dos{};
  dosToRecord(dos, 0x52A36C42);
  EXPECT_EQ(reader->fileHeader.modificationTime.second, dos.second + 1);
  EXPECT_EQ(reader->fileHeader.modificationTime.remainder, 0);
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  EXPECT_EQ(reader->fileHeader.modificationTime.second, dos.second);
  EXPECT_EQ(reader->fileHeader.modificationTime.remainder, 0xAB0000);
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  EXPECT_TRUE(reader->fileHeader.isDirectory());
  reader->seekToNextBlock();
  ASSERT_NE(reader->readHeader(), 0);
  EXPECT_EQ(reader->fileHeader.attributes, platform::attributeArchive);
  EXPECT_EQ(errorReporter().exitCode(), 0);
}

// Comments: 16-bit text with an odd byte count, an empty comment, a damaged one, none at all, and
// a CMT sub-block that sets hasComment although the main header's flag is clear.
TEST_F(ArchiveReaderTest, CommentCases) {
  auto comment = [](const Bytes& data, uint32_t attributes) {
    EntryFields f;
    f.type = block::typeService;
    f.name = {'C', 'M', 'T'};
    f.attributes = attributes;
    f.packSize = data.size();
    f.unpSize = data.size();
    f.fileCrc = ~crc32Update(0xFFFFFFFF, data.data(), uint32_t(data.size()));
    Bytes b = pack::encodeEntryHeader(f);
    append(b, data);
    return b;
  };
  {
    auto reader = open(archiveOf({comment({0x48, 0x00, 0x69, 0x00, 0x21}, 1)}));
    EXPECT_EQ(reader->hasComment, 1);
    GrowableArray<uint8_t> text;
    ASSERT_TRUE(readComment(*reader, text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Hi");
  }
  {
    auto reader = open(archiveOf({comment({}, 0)}));
    GrowableArray<uint8_t> text;
    EXPECT_FALSE(readComment(*reader, text));
  }
  {
    Bytes damaged = comment({'a', 'b', 'c'}, 0);
    damaged.back() = 'x';
    errorReporter().reset();
    auto reader = open(archiveOf({damaged}));
    GrowableArray<uint8_t> text;
    EXPECT_FALSE(readComment(*reader, text));
    EXPECT_EQ(errorReporter().exitCode(), exitDataError);
  }
  {
    auto reader = open(archiveOf({fileHeader("x")}));
    EXPECT_EQ(reader->hasComment, 0);
    const int64_t before = reader->tell();
    GrowableArray<uint8_t> text;
    EXPECT_FALSE(readComment(*reader, text));
    EXPECT_EQ(reader->tell(), before);
  }
}

// Next volume names, both numberings.
TEST(NextVolumeNameTest, Names) {
  const struct {
    const char* name;
    bool oldNumbering;
    const char* next;
  } cases[] = {
      {"setup.part1.exe", false, "setup.part2.yel"},
      {"a.part09.yel", false, "a.part10.yel"},
      {"a.part99.yel", false, "a.part100.yel"},
      {"dir7/arc.part1.yel", false, "dir7/arc.part2.yel"},
      {"setup.exe", true, "setup.y00"},
      {"setup.part1.exe", true, "setup.part1.y00"},
      {"a.yel", true, "a.y00"},
      {"a.y09", true, "a.y10"},
      {"a.y99", true, "a.z00"},
      {"a.999", true, "a.A00"},
      {"noext", true, "noext.y00"},
      {"a.sfx", true, "a.y00"},
  };
  for (const auto& c : cases) {
    char buffer[maxPathLength];
    std::snprintf(buffer, sizeof buffer, "%s", c.name);
    EXPECT_TRUE(ArchiveReader::nextVolumeName(buffer, c.oldNumbering));
    EXPECT_STREQ(buffer, c.next) << c.name;
  }
  // A name that would not fit is left alone.
  std::string longName(maxPathLength - 3, 'a');
  longName += "99";
  char buffer[maxPathLength];
  std::snprintf(buffer, sizeof buffer, "%s", longName.c_str());
  EXPECT_FALSE(ArchiveReader::nextVolumeName(buffer, false));
  EXPECT_EQ(std::string(buffer), longName);
}

}  // namespace
}  // namespace yel::test
