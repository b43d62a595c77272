// Message texts by id: the English table, the translation block and the rotating lookup buffers.
#include "run/messages.h"

#include <cstring>

#include "platform/platform.h"
#include "util/memory.h"
#include "util/strings.h"

namespace yel {

namespace {

struct MessageEntry {
  int id;
  const char* text;
};

constexpr MessageEntry englishTable[] = {
#define MESSAGE(id, text) {id, text},
#include "messages.def"
#undef MESSAGE
};

constexpr int textBufferCount = 8;
constexpr int textBufferSize = 256;
char textBuffers[textBufferCount][textBufferSize];
int nextTextBuffer = 0;

// Lines of the loaded block are separated by this character (every CR and LF becomes one).
constexpr char lineSeparator = '\f';
// The block's text is read with this much room beyond the block.
constexpr size_t blockSlack = 1024;

struct MessageTable {
  char* text = nullptr;  // unescaped block, NUL-terminated; null without a block
  size_t length = 0;
  bool rightToLeft = false;
  TextChecksum checksum = nullptr;
};
MessageTable table;

// The archive marker's first six bytes: the search ends there, as a block after the archive is
// none of the module's. Kept masked like the block marker.
bool isArchiveStart(const uint8_t* p) {
  static const volatile uint8_t masked[] = {'Y' ^ 0x5A, 'e' ^ 0x5A, 'l' ^ 0x5A, '!' ^ 0x5A,
                                            0x1A ^ 0x5A, 0x07 ^ 0x5A};
  for (size_t i = 0; i < sizeof masked; ++i) {
    if ((p[i] ^ 0x5A) != masked[i]) return false;
  }
  return true;
}

// The file position of the block marker, or -1: up to 64 chunks, each overlapping the one before
// by 16 bytes so that a marker across two chunks is seen.
int64_t findBlock(platform::FileHandle file) {
  char marker[messagesMarkerLength + 1];
  messagesMarker(marker);
  uint8_t chunk[messagesChunkSize];
  constexpr uint32_t overlap = 16;
  for (int n = 0; n < messagesSearchChunks; ++n) {
    int64_t start = 0;
    uint32_t got = 0;
    if (!platform::seekFile(file, 0, platform::SeekOrigin::current, &start) ||
        !platform::readFile(file, chunk, sizeof chunk, &got) || got < overlap) {
      return -1;
    }
    for (uint32_t i = 0; i + overlap < got; ++i) {
      if (std::memcmp(chunk + i, marker, messagesMarkerLength) == 0) return start + i;
      if (isArchiveStart(chunk + i)) return -1;
    }
    if (!platform::seekFile(file, start + got - overlap, platform::SeekOrigin::start, nullptr)) {
      return -1;
    }
  }
  return -1;
}

// In place: the escapes become their characters, line ends become separators; stops at the
// first NUL. Returns the new length.
size_t unescapeBlock(char* text, size_t length) {
  size_t out = 0;
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < length) {
      char next = text[i + 1];
      char escaped = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t'
                   : next == '\\' ? '\\' : next == '"' ? '"' : 0;
      if (escaped != 0) {
        text[out++] = escaped;
        ++i;
        continue;
      }
    }
    text[out++] = (c == '\r' || c == '\n') ? lineSeparator : c;
  }
  text[out] = 0;
  return out;
}

// The line of the block that carries `key` ("xxxxxxxx=\""), pointing behind its opening quote;
// null when there is none.
const char* findTranslation(const char* key) {
  const char* line = table.text;
  while (*line != 0) {
    if (std::strncmp(line, key, 8) == 0 && line[8] == '=' && line[9] == '"') return line + 10;
    while (*line != 0 && *line != lineSeparator) ++line;
    while (*line == lineSeparator) ++line;
  }
  return nullptr;
}

void copyKeyText(const char* key, char* out, size_t capacity) {
  if (out != key) copyStringBounded(out, key, capacity);
}

}  // namespace

void messagesMarker(char* out) {
  // Masked and read through volatile, so that no constant folding puts the whole marker into the
  // program's code or data.
  static const volatile char masked[messagesMarkerLength] = {
      '*' ^ 0x5A, '*' ^ 0x5A, '*' ^ 0x5A, 'm' ^ 0x5A, 'e' ^ 0x5A, 's' ^ 0x5A, 's' ^ 0x5A,
      'a' ^ 0x5A, 'g' ^ 0x5A, 'e' ^ 0x5A, 's' ^ 0x5A, '*' ^ 0x5A, '*' ^ 0x5A};
  for (size_t i = 0; i < messagesMarkerLength; ++i) out[i] = static_cast<char>(masked[i] ^ 0x5A);
  out[messagesMarkerLength] = 0;
}

void loadMessages(const char* path, TextChecksum checksum) {
  unloadMessages();
  table.checksum = checksum;
  platform::FileHandle file = platform::openFile(path, nullptr, false, true);
  if (file != platform::invalidFileHandle) {
    int64_t block = findBlock(file);
    char* text = nullptr;
    uint32_t got = 0;
    if (block >= 0 && platform::seekFile(file, block, platform::SeekOrigin::start, nullptr)) {
      text = static_cast<char*>(heapAllocate(messagesBlockSize + blockSlack));
    }
    if (text != nullptr && platform::readFile(file, text, messagesBlockSize, &got)) {
      table.length = unescapeBlock(text, got);
      table.text = text;
    } else {
      heapRelease(text);
    }
    platform::closeFile(file);
  }
  char direction[textBufferSize];
  lookupText(TextKind::dialog, "LTR", "LTR", direction, sizeof direction);
  table.rightToLeft =
      platform::hasDialogResource("RTL") || std::strcmp(direction, "RTL") == 0;
}

void unloadMessages() {
  heapRelease(table.text);
  table = MessageTable{};
}

bool rightToLeftLayout() { return table.rightToLeft; }

void messageKey(TextKind kind, const char* prefix, const char* key, char* out,
                TextChecksum checksum) {
  TextChecksum sum = checksum != nullptr ? checksum : table.checksum;
  const char kindChar = kind == TextKind::string ? 's' : '$';
  uint32_t crc = sum(0xFFFFFFFF, &kindChar, 1);
  if (prefix != nullptr) crc = sum(crc, prefix, static_cast<uint32_t>(std::strlen(prefix)));
  crc = sum(crc, key, static_cast<uint32_t>(std::strlen(key)));
  formatText(out, 9, "%08x", ~crc);
}

void lookupText(TextKind kind, const char* prefix, const char* key, char* out, size_t capacity) {
  if (capacity == 0) return;
  if (table.text == nullptr || table.checksum == nullptr) {
    copyKeyText(key, out, capacity);
    return;
  }
  char keyText[9];
  messageKey(kind, prefix, key, keyText);
  const char* found = findTranslation(keyText);
  if (found == nullptr) {
    copyKeyText(key, out, capacity);
    return;
  }
  // The line's text with its separator, cut at its last double quote: a line without a closing
  // quote keeps the rest of the line and the separator.
  size_t limit = capacity < static_cast<size_t>(textBufferSize) ? capacity : textBufferSize;
  size_t length = 0;
  while (length + 1 < limit && found[length] != 0) {
    if (found[length++] == lineSeparator) break;
  }
  std::memmove(out, found, length);
  out[length] = 0;
  char* lastQuote = std::strrchr(out, '"');
  if (lastQuote != nullptr) *lastQuote = 0;
}

const char* englishText(int id) {
  for (const MessageEntry& entry : englishTable)
    if (entry.id == id) return entry.text;
  return "";
}

const char* loadText(int id) {
  char* buffer = textBuffers[nextTextBuffer];
  nextTextBuffer = (nextTextBuffer + 1) % textBufferCount;
  copyStringBounded(buffer, englishText(id), textBufferSize);
  lookupText(TextKind::string, nullptr, buffer, buffer, textBufferSize);
  return buffer;
}

}  // namespace yel
