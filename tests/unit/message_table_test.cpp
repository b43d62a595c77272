// Message texts: the keys of translation lines, the block search in a module file (its limits and
// the archive marker), unescaping, the lookup rules and the layout direction.
#include <gtest/gtest.h>

#include <string>

#include "crypt/crc32.h"
#include "run/messages.h"
#include "unit/scratch_folder.h"

namespace yel {
namespace {

using testing::ScratchFolder;

std::string marker() {
  char text[messagesMarkerLength + 1];
  messagesMarker(text);
  return text;
}

const std::string archiveMarker("Yel!\x1a\x07\x00", 7);

std::string key(TextKind kind, const char* prefix, const char* text) {
  char out[9];
  messageKey(kind, prefix, text, out, crc32Update);
  return out;
}

class MessageTableTest : public ::testing::Test {
 protected:
  void TearDown() override { unloadMessages(); }
  // A module file: `before` bytes of module, the block (if any), a NUL, the archive marker and
  // a block after it that must never be used.
  void loadModule(const std::string& block, size_t before = 1000) {
    std::string module(before, 'm');
    if (!block.empty()) module += block + std::string(1, '\0');
    module += archiveMarker + marker() + "\n" + key(TextKind::string, nullptr, "Close") + "=\"After\"\n";
    scratch.write("module", module);
    loadMessages(scratch.path("module").c_str(), crc32Update);
  }
  std::string lookup(TextKind kind, const char* prefix, const char* text) {
    char out[256];
    lookupText(kind, prefix, text, out, sizeof out);
    return out;
  }
  ScratchFolder scratch;
};

TEST_F(MessageTableTest, KeysAreTheChecksumsOfKindPrefixAndText) {
  struct Case {
    TextKind kind;
    const char* prefix;
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {TextKind::string, nullptr, "Close", "28968711"},
      {TextKind::string, nullptr, "", "1b0ecf0b"},
      {TextKind::dialog, "STARTDLG", "", "3478d231"},
      {TextKind::dialog, "LICENSEDLG", "Accept", "05d8c9ea"},
      {TextKind::dialog, "LTR", "LTR", "50a17ae8"},
  };
  for (const Case& c : cases) EXPECT_EQ(key(c.kind, c.prefix, c.text), c.key) << c.text;
}

TEST_F(MessageTableTest, WithoutABlockEveryTextStaysEnglish) {
  loadModule("");
  EXPECT_STREQ(loadText(msgClose), "Close");
  EXPECT_STREQ(loadText(122), "");  // not in the table
  EXPECT_EQ(lookup(TextKind::dialog, "STARTDLG", "Install"), "Install");
  EXPECT_FALSE(rightToLeftLayout());
}

TEST_F(MessageTableTest, LinesTranslateByKey) {
  loadModule(marker() + " French\r\n; a comment line\r\n" +
             "28968711=\"Fermer\"\r\n" +
             key(TextKind::dialog, "LICENSEDLG", "Accept") + "=\"J'accepte\"\n\n\n" +
             key(TextKind::string, nullptr, "Error") + "=\"Tab\\there\\nnew \\\"q\\\" \\\\ \\x\"\r" +
             key(TextKind::string, nullptr, "bytes") + "=\"open ended\n" +
             key(TextKind::string, nullptr, "modified on") + "=\"ends with \\\"\"\n" +
             "28968711=\"second line for the same key\"\n" +
             key(TextKind::string, nullptr, "All files") + "=\"" + std::string(300, 'x') + "\"");
  EXPECT_STREQ(loadText(msgClose), "Fermer");
  EXPECT_EQ(lookup(TextKind::dialog, "LICENSEDLG", "Accept"), "J'accepte");
  EXPECT_EQ(lookup(TextKind::dialog, "LICENSEDLG", "Decline"), "Decline");
  EXPECT_STREQ(loadText(msgError), "Tab\there\nnew \"q\" \\ \\x");
  // No closing quote: the rest of the line and its separator.
  EXPECT_STREQ(loadText(msgBytes), "open ended\f");
  // The text ends at the line's last quote, whichever it is.
  EXPECT_STREQ(loadText(msgModifiedOn), "ends with \"");
  EXPECT_EQ(std::string(loadText(msgAllFiles)), std::string(255, 'x'));
  // Translated in its own buffer as well.
  char buffer[256] = "Close";
  lookupText(TextKind::string, nullptr, buffer, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Fermer");
}

TEST_F(MessageTableTest, RightToLeftByTheLayoutLine) {
  loadModule(marker() + "\n50a17ae8=\"RTL\"\n");
  EXPECT_TRUE(rightToLeftLayout());
  loadModule(marker() + "\n50a17ae8=\"LTR\"\n");
  EXPECT_FALSE(rightToLeftLayout());
}

TEST_F(MessageTableTest, WhereTheSearchFindsTheBlock) {
  const std::string block = marker() + "\n28968711=\"Fermer\"\n";
  struct Case {
    size_t before;
    bool found;
  };
  // Chunks of 8192 bytes overlap by 16, so 64 of them look at the first 64 * 8176 positions. A
  // marker across a chunk boundary is seen.
  const size_t reach = messagesSearchChunks * (messagesChunkSize - 16);
  const Case cases[] = {
      {0, true},
      {messagesChunkSize - 20, true},
      {messagesChunkSize - 5, true},
      {reach - 1, true},
      {reach, false},
      {600 * 1024, false},
  };
  for (const Case& c : cases) {
    loadModule(block, c.before);
    EXPECT_STREQ(loadText(msgClose), c.found ? "Fermer" : "Close") << c.before;
  }
  // The block stands after the archive marker: not the module's (loadModule appends one there).
  loadModule("");
  EXPECT_STREQ(loadText(msgClose), "Close");
}

TEST_F(MessageTableTest, AMissingFileMeansNoBlock) {
  loadMessages(scratch.path("absent").c_str(), crc32Update);
  EXPECT_STREQ(loadText(msgClose), "Close");
}

}  // namespace
}  // namespace yel
