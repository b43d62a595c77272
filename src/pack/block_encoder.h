// Encoding of block headers for the writer: the main header, file entries and service sub-blocks,
// the end-of-archive block, extended times and the two Unicode name forms. Every function returns
// the header bytes with their size and CRC filled in, laid out exactly as the reader decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "util/time_record.h"

namespace yel::pack {

using Bytes = std::vector<uint8_t>;

// Fills in the header size (offset 5) and the header CRC (offset 0) of a complete header.
void finishHeader(Bytes& header);

Bytes encodeMainHeader(uint16_t flags, uint8_t encryptionVersion);
Bytes encodeEndBlock(uint16_t flags, uint16_t volumeNumber);

struct EntryFields {
  uint8_t type = block::typeFile;
  uint16_t flags = 0;  // 0x8000, 0x0100, 0x0400 and 0x1000 are added as the fields require
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint8_t hostSystem = block::hostWindows;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = block::unpackVersion29;
  uint8_t method = block::methodStored;
  Bytes name;          // the name field as stored (see encodeName)
  uint32_t attributes = 0;
  Bytes subData;       // service sub-blocks only
  bool hasSalt = false;
  uint8_t salt[block::saltSize] = {};
  Bytes extendedTimes;  // see encodeExtendedTimes; empty for none
};

// A file entry or service sub-block header. Sizes above 32 bits set flag 0x0100 (file entries
// only: a service sub-block with 64-bit sizes is not readable, so its sizes must fit 32 bits).
Bytes encodeEntryHeader(const EntryFields& fields);

// The extended-times field (flag 0x1000) for the modification time and, when given (year not 0),
// the creation, access and archive times: sub-second parts and the odd second that the DOS value
// loses. Empty when no time is given.
Bytes encodeExtendedTimes(const TimeRecord& modification, const TimeRecord& creation,
                          const TimeRecord& access, const TimeRecord& archive);

enum class NameForm {
  encoded,  // OEM name, a zero byte, the compact Unicode form
  utf8,     // the whole field in UTF-8
};

// The name field for a name given in UTF-16 with "\" separators. `unicode` tells whether flag
// 0x0200 is needed (false for names of plain printable ASCII, stored as they are). `oemName` is
// the OEM form used for the encoded form (its bytes must not contain 0).
Bytes encodeName(const std::u16string& name, const std::string& oemName, NameForm form,
                 bool* unicode);

// The compact Unicode form of `name` against its OEM name (without the leading OEM name and zero).
Bytes encodeUnicodeForm(const std::u16string& name, const std::string& oemName);

std::string toUtf8(const std::u16string& text);

}  // namespace yel::pack
