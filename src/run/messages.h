// Message texts by id and the translation block. Every text the program shows is looked up here.
//
// A translation travels in the module file as a block of text lines in front of the archive: it
// starts with the block marker, and each of its lines "xxxxxxxx=\"text\"" translates the English
// text whose key (CRC-32 of a kind character, an optional prefix and the English text, as 8
// lowercase hexadecimal digits) is xxxxxxxx. The block needs no ids of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yel {

// Text ids used across the program.
enum MessageId : int {
  msgSelectDestination = 100,
  msgExtracting = 101,
  msgSkipping = 102,
  msgUnexpectedEnd = 103,
  msgFileHeaderCorrupt = 104,
  msgCommentHeaderCorrupt = 105,
  msgCommentCorrupt = 106,
  msgNotEnoughMemory = 107,
  msgUnknownMethod = 108,
  msgCannotOpen = 109,
  msgCannotCreate = 110,
  msgCannotCreateFolder = 111,
  msgEncryptedCrcFailed = 112,
  msgCrcFailed = 113,
  msgPackedCrcFailed = 114,
  msgWrongPassword = 115,
  msgWriteError = 116,
  msgReadError = 117,
  msgCloseError = 118,
  msgVolumeAbsent = 119,
  msgUnknownFormat = 120,
  msgExtractingFrom = 121,
  msgNextVolume = 123,
  msgArchiveHeaderCorrupt = 124,
  msgClose = 125,
  msgError = 126,
  msgErrorsEncountered = 127,
  msgBytes = 128,
  msgModifiedOn = 129,
  msgFolderNotAccessible = 130,
  msgFilesNotCreated = 131,
  msgFilesCorrupt = 132,
  msgAllFiles = 133,
  msgInstallerIncomplete = 134,
};

// ---- The translation block -------------------------------------------------------------------

// Length of the block marker; messagesMarker writes it. The marker never stands whole in the
// program (a module searches its own file for it): it is put together at run time.
inline constexpr size_t messagesMarkerLength = 13;
// Writes the marker and a terminator (messagesMarkerLength + 1 bytes).
void messagesMarker(char* out);

// The checksum behind the keys: CRC-32 (reflected 0xEDB88320, all ones in, complemented out) in
// its running form, as the crypt layer above provides it.
using TextChecksum = uint32_t (*)(uint32_t crc, const void* data, uint32_t count);

// The bytes of the block read from the file: at most this many from the marker on.
inline constexpr size_t messagesBlockSize = 65536;
// The marker is searched for in this many chunks of this size from the start of the file.
inline constexpr int messagesSearchChunks = 64;
inline constexpr size_t messagesChunkSize = 8192;

enum class TextKind { string = 0, dialog = 1 };  // "s" texts by id, "$" dialog texts

// Loads the block from the file at `path` (the module): searches its first 64 chunks for the
// marker, stopping at the archive marker; reads the block, unescapes it (\n \r \t \\ \") and
// separates its lines by form feeds. Then decides the layout direction: right to left when the
// module has a dialog resource "RTL" or the block translates $LTRLTR as "RTL". Without a block
// every lookup answers the English text.
void loadMessages(const char* path, TextChecksum checksum);
// Forgets the block (tests, and the end of the run).
void unloadMessages();
// The translation of `key` (kind, optional prefix) into `out` (capacity bytes, at most 255
// characters are used as the callers' buffers hold 256), or the key itself when the block has
// none. `out` may be `key`'s own buffer.
void lookupText(TextKind kind, const char* prefix, const char* key, char* out, size_t capacity);
// Dialogs are laid out from right to left.
[[nodiscard]] bool rightToLeftLayout();
// The key text ("%08x") of a text, as a translation block line carries it (9 bytes with the
// terminator). Uses the checksum given to loadMessages, or `checksum` when given.
void messageKey(TextKind kind, const char* prefix, const char* key, char* out,
                TextChecksum checksum = nullptr);

// The English text of an id; empty for an id the table lacks.
[[nodiscard]] const char* englishText(int id);

// The text of an id, translated when a translation block is loaded. Returns one of eight rotating
// 256-byte buffers: valid until eight further calls.
[[nodiscard]] const char* loadText(int id);

}  // namespace yel
