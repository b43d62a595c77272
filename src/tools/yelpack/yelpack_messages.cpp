// The translation block of `yelpack sfx --messages` (see header).
#include "tools/yelpack/yelpack_messages.h"

#include "run/messages.h"

namespace yel::yelpack {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isHex(char c) { return isLowerHex(c) || (c >= 'A' && c <= 'F'); }

// What is wrong with one line of the file, or "" when it is fine.
std::string lineFault(const std::string& line) {
  if (line.empty() || line[0] == ';' || line[0] == '#') return "";
  bool keyShaped = line.size() >= 9 && line[8] == '=';
  for (size_t i = 0; keyShaped && i < 8; ++i) keyShaped = isHex(line[i]);
  if (!keyShaped) return "is no translation line (8 hexadecimal digits, =, the text in double quotes)";
  for (size_t i = 0; i < 8; ++i) {
    if (!isLowerHex(line[i])) return "has a key with capital letters, which no text would ever match";
  }
  if (line.size() < 10 || line[9] != '"') return "has no double quote before its text";
  // The text ends at its last quote; an escaped quote (\") is text.
  bool closed = false;
  for (size_t i = 10; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      continue;
    }
    closed = line[i] == '"';
  }
  if (!closed) return "has no double quote after its text";
  return "";
}

}  // namespace

bool makeTranslationBlock(const std::vector<uint8_t>& file, std::vector<uint8_t>& block,
                          std::string& error) {
  char markerText[messagesMarkerLength + 1];
  messagesMarker(markerText);
  const std::string marker(markerText);
  std::string text(file.begin(), file.end());
  // A NUL would end the block early; it also keeps the archive marker (which holds one) out.
  if (text.find('\0') != std::string::npos) {
    error = "holds a NUL byte, which would end the block there";
    return false;
  }
  const bool ownMarker = text.compare(0, marker.size(), marker) == 0;
  size_t lineNumber = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++lineNumber;
    const std::string fault = lineNumber == 1 && ownMarker ? "" : lineFault(line);
    if (!fault.empty()) {
      error = "line " + std::to_string(lineNumber) + " " + fault + ": " + line;
      return false;
    }
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  if (!ownMarker) text = marker + "\r\n" + text;
  if (text.back() != '\n' && text.back() != '\r') text += "\r\n";
  // The module reads this much from the marker on; the NUL must be within it.
  if (text.size() + 1 > messagesBlockSize) {
    error = "makes a block of " + std::to_string(text.size() + 1) + " bytes; at most " +
            std::to_string(messagesBlockSize) + " are read";
    return false;
  }
  block.assign(text.begin(), text.end());
  block.push_back(0);
  return true;
}

}  // namespace yel::yelpack
