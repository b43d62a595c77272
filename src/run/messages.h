// Message texts by id. Every text the program shows is looked up here.
#pragma once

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
};

// The English text of an id; empty for an id the table lacks.
[[nodiscard]] const char* englishText(int id);

// The text of an id, translated when a translation block is loaded. Returns one of eight rotating
// 256-byte buffers: valid until eight further calls.
[[nodiscard]] const char* loadText(int id);

}  // namespace yel
