// yelpack's translation blocks: what a translation file may hold, and that the block it makes is
// found and read by the module's message table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "run/messages.h"
#include "tools/yelpack/yelpack_messages.h"
#include "unit/scratch_folder.h"

namespace yel::yelpack {
namespace {

// Copies the text byte for byte, embedded NULs included.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string marker() {
  // The buffer holds one more char than the marker length, so the marker can be returned as a C
  // string.
  char text[messagesMarkerLength + 1];
  messagesMarker(text);
  return text;
}

TEST(TranslationBlock, MalformedFilesAreRefusedByLine) {
  struct Case {
    std::string file;
    const char* fault;  // a piece of the message
  };
  // Each fault is only a piece of the error message, and it is looked for as a substring. In the
  // third case the escaped quote does not close the text. The string built with an explicit length
  // of 15 keeps its NUL byte, which a plain literal would cut off. The 70000-character text
  // exceeds the 65536 that are read.
  const Case cases[] = {
      {"28968711=Fermer\n", "line 1 has no double quote before its text"},
      {"; ok\n28968711=\"Fermer\n", "line 2 has no double quote after its text"},
      {"28968711=\"Fermer\\\"\n", "line 1 has no double quote after its text"},
      {"2896871A=\"Fermer\"\n", "line 1 has a key with capital letters"},
      {"\n\nClose=\"Fermer\"\n", "line 3 is no translation line"},
      {"2896871=\"short key\"\n", "line 1 is no translation line"},
      {marker() + "\nbad\n", "line 2 is no translation line"},
      {std::string("28968711=\"a\0b\"\n", 15), "NUL byte"},
      {"28968711=\"Yel!\x1a\x07" + std::string(1, '\0') + "\"\n", "NUL byte"},  // the archive marker
      {"28968711=\"" + std::string(70000, 'x') + "\"\n", "at most 65536 are read"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    std::string error;
    EXPECT_FALSE(makeTranslationBlock(bytes(c.file), block, error)) << c.file.substr(0, 40);
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
}

TEST(TranslationBlock, TheModuleReadsWhatYelpackWrites) {
  // messageKey writes the key of the English text into a 9-byte buffer, and the resize drops the
  // ninth byte. loadText(msgExtracting) must look the translation up under this same key.
  std::string key(9, '\0');
  messageKey(TextKind::string, nullptr, "Extracting %s", key.data(), crc32Update);
  key.resize(8);
  struct Case {
    std::string file;
    std::string expected;
  };
  // An empty file yields a block that holds no translation, so the English text comes back.
  const Case cases[] = {
      {key + "=\"Entpacke %s\"", "Entpacke %s"},  // no line end at the end: one is added
      {"# German\r\n\r\n" + key + "=\"Tab\\there\"\r\n", "Tab\there"},
      {marker() + " de\n" + key + "=\"Own marker line\"\n", "Own marker line"},
      {"", "Extracting %s"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    std::string error;
    ASSERT_TRUE(makeTranslationBlock(bytes(c.file), block, error)) << error;
    // The block must end with a NUL byte.
    ASSERT_EQ(block.back(), 0);
    testing::ScratchFolder scratch;
    // The block is placed between 5000 filler bytes and the 7-byte archive marker at the end of
    // the file. The module reader therefore has to find the block inside the file, not at its
    // start.
    scratch.write("module", std::string(5000, 'm') + std::string(block.begin(), block.end()) +
                                std::string("Yel!\x1a\x07\x00", 7));
    loadMessages(scratch.path("module").c_str(), crc32Update);
    EXPECT_STREQ(loadText(msgExtracting), c.expected.c_str()) << c.file;
    // The table is unloaded between cases, so each case reads only its own module.
    unloadMessages();
  }
}

}  // namespace
}  // namespace yel::yelpack
