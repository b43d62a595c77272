// Round trips of every writer feature through the reader: names in both Unicode forms, times,
// attributes, folders, the solid flag, comments, encryption of entries and headers, volumes in
// both namings with the next-volume prompt, and padding in front of the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "unpack/comment.h"
#include "archive/unicode_name.h"
#include "archive_test_support.h"
#include "crypt/crc32.h"
#include "run/error_reporter.h"
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"

namespace yel::test {
namespace {

using pack::ArchiveWriter;
using pack::EntrySource;
using pack::WriterOptions;

std::u16string native(std::u16string name) {
  for (char16_t& c : name) {
    if (c == u'\\') c = char16_t(platform::nativeSeparator);
  }
  return name;
}

uint32_t crcOf(const std::string& data) {
  return ~crc32Update(0xFFFFFFFF, data.data(), uint32_t(data.size()));
}

class ArchiveWriterTest : public ArchiveTestBase {};

// Names: plain ASCII stays as it is; every other name carries the Unicode form (both encodings),
// and the reader gives back exactly the name written, with native separators.
TEST_F(ArchiveWriterTest, NamesRoundTripInBothUnicodeForms) {
  const std::vector<std::u16string> names = {
      u"plain.txt",
      u"dir\\sub\\file.txt",
      u"\u00dcml\u00e4ut \u00e9t\u00e9.txt",
      u"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt",
      u"\u041f\u0440\u0438\u0432\u0435\u0442-\u4e16\u754c-\u00e9",
      u"emoji-\U0001F600-name",
      std::u16string(300, u'\u30a2') + u"-long",
      u"mixed \u0101\u0102\u0103abc\u0104\u0105\u0106\u0107 \u20ac\u2122",
  };
  for (pack::NameForm form : {pack::NameForm::encoded, pack::NameForm::utf8}) {
    SCOPED_TRACE(form == pack::NameForm::utf8 ? "utf8" : "encoded");
    std::vector<TestEntry> entries;
    for (const auto& n : names) entries.push_back(TestEntry{n, "x"});
    WriterOptions options;
    options.nameForm = form;
    const std::string path = scratch.file(form == pack::NameForm::utf8 ? "u.yel" : "e.yel");
    writeArchive(path, std::move(options), entries);

    ArchiveReader reader;
    ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
    const auto seen = walk(reader);
    ASSERT_EQ(seen.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(i);
      const bool ascii = i < 2;
      EXPECT_TRUE(seen[i].headerCrcOk);
      EXPECT_EQ((seen[i].flags & block::entryUnicodeName) != 0, !ascii);
      if (ascii) {
        EXPECT_EQ(seen[i].wideName, u"");
        std::string expected(names[i].begin(), names[i].end());
        for (char& c : expected) {
          if (c == '\\') c = platform::nativeSeparator;
        }
        EXPECT_EQ(seen[i].name, expected);
      } else {
        EXPECT_EQ(seen[i].wideName, native(names[i]));
      }
    }
    EXPECT_EQ(errorReporter().exitCode(), 0);
  }
}

// The compact form decodes back to every kind of name, including runs against the OEM name and
// runs with a correction in a shared high page.
TEST(UnicodeFormTest, EncodedFormDecodesBack) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"abc\u00e9def", "abc?def"},
      {u"\u0410\u0411\u0412\u0413\u0414\u0415x", "ABCDEFx"},  // correction run in page 0x04
      {u"\u4e00a\u4e01b\u9fa5", "?a?b?"},
      {u"\U0001F600", "??"},
      {std::u16string(200, u'q') + u"\u00ff", std::string(200, 'q') + "?"},
  };
  for (const auto& [name, oem] : cases) {
    const pack::Bytes encoded = pack::encodeUnicodeForm(name, oem);
    std::vector<uint8_t> field(oem.begin(), oem.end());
    field.push_back(0);
    field.insert(field.end(), encoded.begin(), encoded.end());
    WideChar out[1024];
    const int n = decodeUnicodeName(field.data(), int(field.size()), int(oem.size()) + 1, out, 1024);
    EXPECT_EQ(std::u16string(out, size_t(n)), name);
  }
  // A full output stops the decoder with the terminator in the last place.
  const std::string oem(10, 'a');
  const pack::Bytes encoded = pack::encodeUnicodeForm(std::u16string(10, u'a'), oem);
  std::vector<uint8_t> field(oem.begin(), oem.end());
  field.push_back(0);
  field.insert(field.end(), encoded.begin(), encoded.end());
  WideChar small[4];
  EXPECT_EQ(decodeUnicodeName(field.data(), int(field.size()), 11, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"aaa");
}

// Times (DOS value, odd second, sub-second parts, creation and access times), attributes and
// folder entries come back as written.
TEST_F(ArchiveWriterTest, TimesAttributesAndFoldersRoundTrip) {
  TestEntry file{u"f.txt", "data", false, platform::attributeArchive | platform::attributeReadOnly};
  file.modified = {2019, 2, 3, 4, 5, 7, 1230000, 0, 0};
  file.created = {2018, 12, 31, 23, 59, 58, 1, 0, 0};
  file.accessed = {2020, 1, 1, 0, 0, 1, 0, 0, 0};
  TestEntry folder{u"folder", "", true};
  folder.modified = {2000, 1, 1, 0, 0, 0, 0, 0, 0};
  TestEntry evenSecond{u"g.txt", ""};
  evenSecond.modified = {2022, 7, 8, 9, 10, 12, 9999999, 0, 0};
  const std::string path = scratch.file("t.yel");
  writeArchive(path, {}, {file, folder, evenSecond});

  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
  const auto seen = walk(reader);
  ASSERT_EQ(seen.size(), 3u);
  auto sameTime = [](const TimeRecord& a, const TimeRecord& b) {
    EXPECT_EQ(a.year, b.year);
    EXPECT_EQ(a.month, b.month);
    EXPECT_EQ(a.day, b.day);
    EXPECT_EQ(a.hour, b.hour);
    EXPECT_EQ(a.minute, b.minute);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(a.remainder, b.remainder);
  };
  sameTime(seen[0].modified, file.modified);
  sameTime(seen[0].created, file.created);
  sameTime(seen[0].accessed, file.accessed);
  EXPECT_EQ(seen[0].attributes, file.attributes);
  EXPECT_EQ(seen[0].hostSystem, block::hostWindows);
  EXPECT_EQ(seen[0].method, block::methodStored);
  EXPECT_EQ(seen[0].unpackVersion, 29);
  EXPECT_EQ(seen[0].fileCrc, crcOf("data"));
  EXPECT_EQ(seen[0].unpSize, 4u);
  // The DOS value keeps the even second; the extended field restores the odd one.
  EXPECT_EQ(seen[0].dosTime & 0x1F, 3u);

  EXPECT_TRUE(block::isDirectoryFlags(seen[1].flags));
  EXPECT_EQ(seen[1].attributes, platform::attributeDirectory);
  EXPECT_EQ(seen[1].unpSize, 0u);
  sameTime(seen[1].modified, folder.modified);
  EXPECT_EQ(seen[1].created.year, 0);

  sameTime(seen[2].modified, evenSecond.modified);
  EXPECT_EQ(seen[2].fileCrc, 0u);
}

// Names that no file system takes, and that could spell out the archive marker inside a header
// ("Yel!" followed by 1A 07), are refused; nothing is left behind.
TEST_F(ArchiveWriterTest, RefusesNamesWithControlCharacters) {
  const std::string path = scratch.file("bad.yel");
  {
    ArchiveWriter writer({});
    ASSERT_TRUE(writer.begin(path));
    size_t offset = 0;
    EXPECT_FALSE(writer.add(sourceOf({u"xYel!\x1a\x07", "d"}, &offset)));
    EXPECT_NE(writer.error().find("control characters"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The solid flag is set in the main header and on every file after the first.
TEST_F(ArchiveWriterTest, SolidFlag) {
  WriterOptions options;
  options.solid = true;
  const std::string path = scratch.file("s.yel");
  writeArchive(path, std::move(options), {{u"d", "", true}, {u"a", "1"}, {u"b", "2"}, {u"c", "3"}});
  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
  EXPECT_EQ(reader.solid, 1);
  const auto seen = walk(reader);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].flags & block::entrySolid, 0);
  EXPECT_NE(seen[2].flags & block::entrySolid, 0);
  EXPECT_NE(seen[3].flags & block::entrySolid, 0);
}

// Comments in both forms: 8-bit text as it stands, 16-bit text converted to the ANSI code page.
TEST_F(ArchiveWriterTest, CommentRoundTrip) {
  const std::string text = ";The comment script\r\nPath=C:\\Program Files\\App\r\nSilent=1\r\n";
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode);
    WriterOptions options;
    if (unicode) {
      for (char c : text) {
        options.comment.push_back(uint8_t(c));
        options.comment.push_back(0);
      }
      options.commentUnicode = true;
    } else {
      options.comment.assign(text.begin(), text.end());
    }
    const std::string path = scratch.file(unicode ? "cu.yel" : "c.yel");
    writeArchive(path, std::move(options), {{u"a.txt", "a"}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
    EXPECT_EQ(reader.hasComment, 1);
    const int64_t before = reader.tell();
    GrowableArray<uint8_t> comment;
    ASSERT_TRUE(readComment(reader, comment));
    EXPECT_EQ(std::string(comment.begin(), comment.end()), text);
    EXPECT_EQ(reader.tell(), before);
    const auto seen = walk(reader);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, block::typeService);
    EXPECT_EQ(seen[0].name, "CMT");
  }
}

// A comment packed with LZ is read back through a decoder of its own; damaged packed data gives no
// comment and the data-error code, never a half-decoded script.
TEST_F(ArchiveWriterTest, CompressedCommentRoundTripAndDamage) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Shortcut=D, \"app.exe\", \"\", \"App\", \"App\"\r\n";
  WriterOptions options;
  options.lzLevel = 3;
  options.comment.assign(text.begin(), text.end());
  const std::string path = scratch.file("packed-comment.yel");
  writeArchive(path, std::move(options), {{u"a.txt", "a"}});

  ArchiveReader reader;
  ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
  GrowableArray<uint8_t> comment;
  ASSERT_TRUE(readComment(reader, comment));
  EXPECT_EQ(std::string(comment.begin(), comment.end()), text);
  const auto seen = walk(reader);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].name, "CMT");
  EXPECT_EQ(seen[0].method, block::methodStored + 3);
  reader.close();

  // Flip a byte inside the packed comment (it lies right behind its header, before the entry).
  std::vector<uint8_t> bytes = readBytes(path);
  const uint8_t cmt[] = {'C', 'M', 'T'};
  const auto found = std::search(bytes.begin(), bytes.end(), cmt, cmt + 3);
  ASSERT_NE(found, bytes.end());
  found[3 + 20] ^= 0x5A;
  const std::string damaged = scratch.file("damaged-comment.yel");
  writeBytes(damaged, bytes);
  errorReporter().reset();
  ArchiveReader again;
  ASSERT_TRUE(again.openArchive(damaged.c_str(), nullptr));
  GrowableArray<uint8_t> none;
  EXPECT_FALSE(readComment(again, none));
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(errorReporter().exitCode(), exitDataError);
}

// Encrypted headers: the right password (asked through the prompt once) reads every header; a
// wrong one stops at the first header after the main header with the wrong-password message.
TEST_F(ArchiveWriterTest, EncryptedHeadersRightAndWrongPassword) {
  for (uint8_t version : {uint8_t(29), uint8_t(36)}) {
    SCOPED_TRACE(int(version));
    errorReporter().reset();
    runState().password[0] = 0;
    WriterOptions options;
    options.encryptHeaders = true;
    options.encryptionVersion = version;
    // Long enough (with the salt, 66 bytes and more) for the two hashing variants to differ.
    options.password = "a rather long password of thirty-five c";
    options.comment = {'h', 'i'};
    const std::string path = scratch.file("h" + std::to_string(version) + ".yel");
    writeArchive(path, std::move(options), {{u"secret name.txt", "payload"}, {u"dir", "", true}});

    ui.passwords = {"a rather long password of thirty-five c"};
    {
      ArchiveReader reader;
      ASSERT_TRUE(reader.openArchive(path.c_str(), nullptr));
      EXPECT_EQ(reader.encryptedHeaders, 1);
      EXPECT_EQ(reader.hasComment, 1);
      GrowableArray<uint8_t> comment;
      EXPECT_TRUE(readComment(reader, comment));
      const auto seen = walk(reader);
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[1].wideName, u"");
      EXPECT_EQ(seen[1].name, "secret name.txt");
      EXPECT_NE(seen[1].flags & block::entryEncrypted, 0);
      EXPECT_TRUE(block::isDirectoryFlags(seen[2].flags));
      EXPECT_EQ(errorReporter().exitCode(), 0);
    }
    EXPECT_TRUE(ui.passwords.empty());

    errorReporter().reset();
    ExtractionOptions wrong;
    std::snprintf(wrong.password, sizeof wrong.password, "%s", "not the password");
    ArchiveReader reader(&wrong);
    EXPECT_FALSE(reader.openArchive(path.c_str(), nullptr));
    EXPECT_TRUE(sawError("CRC failed in the encrypted file"));
    EXPECT_FALSE(sawError("unknown format"));
    EXPECT_EQ(errorReporter().exitCode(), exitDataError);
    EXPECT_FALSE(reader.isOpen());
  }
}

// Encrypted entries: the data test passes with the right password and reports the wrong one.
TEST_F(ArchiveWriterTest, EncryptedEntriesTestWithRightAndWrongPassword) {
  WriterOptions options;
  options.encryptData = true;
  options.password = "12345678";
  const std::string path = scratch.file("p.yel");
  writeArchive(path, std::move(options),
               {{u"a.txt", "seventeen bytes!!"}, {u"empty", ""}, {u"b.bin", std::string(70000, 'z')}});
  const std::string passwordFile = scratch.file("pw");
  writeBytes(passwordFile, {'1', '2', '3', '4', '5', '6', '7', '8', '\n'});
  std::string listing;
  EXPECT_EQ(runCommand(yelpack::commandTestData, {"--password-file", passwordFile, path}, &listing), 0)
      << listing;
  EXPECT_NE(listing.find("3 entries tested, 0 with errors"), std::string::npos) << listing;

  writeBytes(passwordFile, {'n', 'o', 'p', 'e'});
  errorReporter().reset();
  EXPECT_EQ(runCommand(yelpack::commandTestData, {"--password-file", passwordFile, path}, &listing),
            exitDataError);
  EXPECT_TRUE(sawError("CRC failed in the encrypted file a.txt (wrong password ?)"));
}

// Marker search: an archive behind padding is found from offset 7 up to 524272 and never at 1 to
// 6 or beyond 524272.
TEST_F(ArchiveWriterTest, ArchiveBehindPadding) {
  const struct {
    uint64_t offset;
    bool found;
  } cases[] = {{0, true}, {3, false}, {6, false}, {7, true}, {100000, true}, {524272, true}, {524273, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    WriterOptions options;
    options.sfxOffset = c.offset;
    const std::string path = scratch.file("x" + std::to_string(c.offset) + ".yel");
    writeArchive(path, std::move(options), {{u"a", "b"}});
    ArchiveReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), nullptr, false, false));
    EXPECT_EQ(reader.checkArchive(false), c.found);
    if (c.found) {
      EXPECT_EQ(reader.sfxSize, c.offset);
      EXPECT_EQ(walk(reader).size(), 1u);
    }
  }
}

struct VolumeCase {
  bool oldNumbering;
  bool encrypt;
  uint64_t volumeSize;
  size_t minimumVolumes;
};

// The names a set of `count` volumes must have.
std::vector<std::string> expectedVolumeNames(bool oldNumbering, size_t count) {
  std::vector<std::string> names;
  const int width = count >= 10 ? 2 : 1;
  for (size_t i = 0; i < count; ++i) {
    char name[64];
    if (oldNumbering) {
      if (i == 0) {
        std::snprintf(name, sizeof name, "set.yel");
      } else {
        std::snprintf(name, sizeof name, "set.y%02zu", i - 1);
      }
    } else {
      std::snprintf(name, sizeof name, "set.part%0*zu.yel", width, i + 1);
    }
    names.push_back(name);
  }
  return names;
}

// Volumes in both namings: the names the reader derives find every part, split entries carry
// the continue flags and packed-part CRCs, and the data test passes across all volumes.
TEST_F(ArchiveWriterTest, VolumesInBothNamings) {
  const std::vector<VolumeCase> cases = {
      {false, false, 1000, 3},
      {true, false, 1000, 3},
      {false, true, 1000, 3},
      {false, false, 150, 10},  // the numbers get two digits: part01 ... part1N
      {true, true, 160, 10},
  };
  std::string big(2500, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 13);
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.volumeSize) + (c.oldNumbering ? " old" : " new") +
                 (c.encrypt ? " encrypted" : ""));
    errorReporter().reset();
    ScratchFolder folder;
    WriterOptions options;
    options.volumeSize = c.volumeSize;
    options.oldNumbering = c.oldNumbering;
    if (c.encrypt) {
      options.encryptHeaders = true;
      options.password = "vol";
    }
    const std::string base = (folder.path() / "set.yel").string();
    const auto names = writeArchive(base, std::move(options),
                                    {{u"small.txt", "tiny"}, {u"big.bin", big}, {u"after", "end"}});
    ASSERT_GE(names.size(), c.minimumVolumes);
    const auto expected = expectedVolumeNames(c.oldNumbering, names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(std::filesystem::path(names[i]).filename().string(), expected[i]);
      EXPECT_TRUE(std::filesystem::exists(names[i]));
      EXPECT_LE(std::filesystem::file_size(names[i]), c.volumeSize);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              std::ptrdiff_t(names.size()));

    ExtractionOptions readOptions;
    std::snprintf(readOptions.password, sizeof readOptions.password, "vol");
    ArchiveReader reader(&readOptions);
    ASSERT_TRUE(reader.openArchive(names[0].c_str(), nullptr));
    int volumes = 0;
    const auto seen = walk(reader, &volumes);
    EXPECT_EQ(volumes, int(names.size()));
    int parts = 0;
    for (const SeenEntry& s : seen) {
      EXPECT_TRUE(s.headerCrcOk);
      if (s.name == "big.bin") {
        ++parts;
        EXPECT_EQ(s.unpSize, big.size());
        const bool first = parts == 1;
        EXPECT_EQ((s.flags & block::entryContinuedFromPrevious) != 0, !first);
        if (c.encrypt && (s.flags & block::entryContinuedInNext)) {
          EXPECT_EQ(s.packSize % 16, 0u);
        }
      }
    }
    EXPECT_GE(parts, 2);
    EXPECT_EQ(errorReporter().exitCode(), 0);

    std::string listing;
    const std::string pw = (folder.path() / "pw").string();
    writeBytes(pw, {'v', 'o', 'l'});
    EXPECT_EQ(runCommand(yelpack::commandList, {"-v", "--password-file", pw, names[0]}, &listing), 0)
        << listing;
    EXPECT_NE(listing.find("3 files, 0 folders"), std::string::npos) << listing;
    EXPECT_EQ(runCommand(yelpack::commandTestData, {"--password-file", pw, names[0]}, &listing), 0)
        << listing;
    std::filesystem::remove(pw);
    EXPECT_NE(listing.find("3 entries tested, 0 with errors"), std::string::npos) << listing;
  }
}

// A missing next volume: the prompt's answer is tried (and found under another name); a
// cancelled prompt reports the absent volume and leaves the previous volume open where it was.
TEST_F(ArchiveWriterTest, NextVolumePromptAnsweredAndCancelled) {
  WriterOptions options;
  options.volumeSize = 600;
  const std::string base = scratch.file("v.yel");
  std::string data(1500, 'v');
  const auto names = writeArchive(base, std::move(options), {{u"data.bin", data}});
  ASSERT_GE(names.size(), 3u);
  // The last volume is somewhere else: the prompt names it.
  const std::string moved = scratch.file("elsewhere.bin");
  std::filesystem::rename(names.back(), moved);

  {
    ui.nextVolumes = {moved};
    ArchiveReader reader;
    ASSERT_TRUE(reader.openArchive(names[0].c_str(), nullptr));
    int volumes = 0;
    const auto seen = walk(reader, &volumes);
    EXPECT_EQ(volumes, int(names.size()));
    EXPECT_EQ(seen.size(), names.size());
    EXPECT_TRUE(ui.nextVolumes.empty());
    EXPECT_FALSE(sawError("volume is absent"));
  }
  // The answer is kept for the rest of the run: the next one is asked anew.
  forgetVolumeLocations();
  {
    // Reading from the volume before the missing one.
    ui.nextVolumes = {"\x01"};
    const std::string& previous = names[names.size() - 2];
    ArchiveReader reader;
    ASSERT_TRUE(reader.openArchive(previous.c_str(), nullptr));
    ASSERT_NE(reader.readHeader(), 0);
    reader.seekToNextBlock();
    ASSERT_NE(reader.readHeader(), 0);
    ASSERT_EQ(reader.lastHeaderType, block::typeEnd);
    const int64_t position = reader.tell();
    EXPECT_FALSE(reader.nextVolume(nullptr, 'X'));
    EXPECT_TRUE(sawError("The required volume is absent"));
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.tell(), position);
    EXPECT_EQ(std::string(reader.name()), previous);
    reader.seek(reader.currentBlockPos);
    EXPECT_NE(reader.readHeader(), 0);
    EXPECT_EQ(reader.lastHeaderType, block::typeEnd);
  }
}

}  // namespace
}  // namespace yel::test
