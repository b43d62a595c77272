// Message texts by id: the English table and the rotating lookup buffers.
#include "run/messages.h"

#include <cstring>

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

}  // namespace

const char* englishText(int id) {
  for (const MessageEntry& entry : englishTable)
    if (entry.id == id) return entry.text;
  return "";
}

const char* loadText(int id) {
  char* buffer = textBuffers[nextTextBuffer];
  nextTextBuffer = (nextTextBuffer + 1) % textBufferCount;
  const char* text = englishText(id);
  size_t length = std::strlen(text);
  if (length >= textBufferSize) length = textBufferSize - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  return buffer;
}

}  // namespace yel
