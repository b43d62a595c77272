// The archive comment and the data of service sub-blocks.
//
// The comment is the data of the first "CMT" service sub-block behind the main header, plain text
// or (attribute bit 0x01) 16-bit Unicode delivered in the ANSI code page. Sub-block data is read
// here when it is stored; compressed sub-blocks are unpacked by the decoder.
#pragma once

#include <cstdint>

#include "util/growable_array.h"

namespace yel {

class ArchiveReader;
class DiskFile;

// Reads the archive comment into `text` (ANSI, no terminator). True when at least one byte was
// read. The file position is left where it was.
bool readComment(ArchiveReader& archive, GrowableArray<uint8_t>& text);

// Reads the data of the current service sub-block (`subHeader`) into `buffer` (when `file` is
// null) or into `file`. False, silently, for a damaged sub-block (exit code 3), an unsupported
// method or version, or an encrypted sub-block without a known password.
[[nodiscard]] bool readSubData(ArchiveReader& archive, GrowableArray<uint8_t>* buffer, DiskFile* file);

}  // namespace yel
