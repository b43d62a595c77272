// Header encoding (see header).
#include "pack/block_encoder.h"

#include <algorithm>
#include <array>

#include "crypt/crc32.h"

namespace yel::pack {

namespace {

// Stores the value little-endian, low byte first: 0x1234 becomes 34 12.
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Four bytes, low byte first: 0x11223344 becomes 44 33 22 11.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The common part is zero-filled, so the CRC and size slots hold zeros until finishHeader writes
// them; every encoder appends its own fields after block::commonSize bytes.
Bytes startHeader(uint8_t type, uint16_t flags) {
  Bytes b(block::commonSize, 0);
  b[block::offsetType] = type;
  block::store16(b.data() + block::offsetFlags, flags);
  return b;
}

}  // namespace

void finishHeader(Bytes& header) {
  // The size is written before the CRC is taken because the CRC covers it; the uint16_t cast keeps
  // only the low 16 bits, so a header must stay below 65536 bytes for the size to be exact.
  block::store16(header.data() + block::offsetHeaderSize, uint16_t(header.size()));
  // The CRC covers everything from offset 2 on, leaving out its own two bytes; only the low 16
  // bits of the CRC-32 are stored.
  const uint32_t crc = ~crc32Update(0xFFFFFFFF, header.data() + 2, uint32_t(header.size() - 2));
  block::store16(header.data(), uint16_t(crc));
}

Bytes encodeMainHeader(uint16_t flags, uint8_t encryptionVersion) {
  Bytes b = startHeader(block::typeMain, flags);
  // A 16-bit and a 32-bit field written as zero; the encryption version byte follows only when its
  // flag is set.
  put16(b, 0);
  put32(b, 0);
  if (flags & block::mainEncryptionVersion) b.push_back(encryptionVersion);
  finishHeader(b);
  return b;
}

Bytes encodeEndBlock(uint16_t flags, uint16_t volumeNumber) {
  Bytes b = startHeader(block::typeEnd, flags);
  // Optional fields go in the order of their flags; the data CRC is written as zero.
  if (flags & block::endDataCrc) put32(b, 0);
  if (flags & block::endVolumeNumber) put16(b, volumeNumber);
  finishHeader(b);
  return b;
}

Bytes encodeEntryHeader(const EntryFields& f) {
  // flagHasData is always set, whatever the caller passed.
  uint16_t flags = uint16_t(f.flags | block::flagHasData);
  // Either size above 32 bits makes both sizes split: for packSize 0x100000005, 5 goes in the
  // fixed field and the high word 1 goes after the attributes.
  const bool large = f.packSize > 0xFFFFFFFFu || f.unpSize > 0xFFFFFFFFu;
  if (large) flags |= block::entryLargeSizes;
  if (f.hasSalt) flags |= block::entrySalt;
  if (!f.extendedTimes.empty()) flags |= block::entryExtendedTimes;
  Bytes b = startHeader(f.type, flags);
  put32(b, uint32_t(f.packSize));
  put32(b, uint32_t(f.unpSize));
  b.push_back(f.hostSystem);
  put32(b, f.fileCrc);
  put32(b, f.dosTime);
  b.push_back(f.unpackVersion);
  b.push_back(f.method);
  // The length is the byte count of the stored name field (plain, UTF-8 or OEM plus compact form),
  // not the character count.
  put16(b, uint16_t(f.name.size()));
  put32(b, f.attributes);
  if (large) {
    put32(b, uint32_t(f.packSize >> 32));
    put32(b, uint32_t(f.unpSize >> 32));
  }
  // The trailing fields follow the order name, service data, salt, extended times; the reader
  // takes them in that order.
  b.insert(b.end(), f.name.begin(), f.name.end());
  if (f.type == block::typeService) b.insert(b.end(), f.subData.begin(), f.subData.end());
  if (f.hasSalt) b.insert(b.end(), f.salt, f.salt + block::saltSize);
  b.insert(b.end(), f.extendedTimes.begin(), f.extendedTimes.end());
  finishHeader(b);
  return b;
}

Bytes encodeExtendedTimes(const TimeRecord& modification, const TimeRecord& creation,
                          const TimeRecord& access, const TimeRecord& archive) {
  // Record i owns the nibble at bit (3 - i) * 4, so modification fills bits 12 to 15 and archive
  // fills bits 0 to 3.
  const TimeRecord* records[4] = {&modification, &creation, &access, &archive};
  uint16_t groups = 0;
  Bytes data;
  for (int i = 0; i < 4; ++i) {
    const TimeRecord& r = *records[i];
    if (r.year == 0) continue;
    unsigned group = block::timeGiven;
    // Modification has no DOS value here: the entry header's dosTime carries it.
    if (i != 0) put32(data, recordToDos(r));
    // The DOS value keeps even seconds only.
    if (r.second & 1) group |= block::timeOddSecond;
    // The remainder is a 24-bit value; only its high-order bytes up to the last non-zero one are
    // stored.
    const uint32_t remainder = uint32_t(r.remainder) & 0xFFFFFF;
    // count is the number of stored bytes, and they go low-order first. For 0x123400 the low byte
    // is zero and the middle one is not, so count is 2 and the bytes are 34 12.
    unsigned count = 0;
    if (remainder & 0xFF) {
      count = 3;
    } else if (remainder & 0xFF00) {
      count = 2;
    } else if (remainder != 0) {
      count = 1;
    }
    for (unsigned j = 0; j < count; ++j) data.push_back(uint8_t(remainder >> (8 * (j + 3 - count))));
    // The count (0 to 3) joins the given and odd-second marks in the record's nibble.
    group |= count;
    groups |= uint16_t(group << ((3 - i) * 4));
  }
  // With every year 0 the field is empty, and encodeEntryHeader then sets no extended-times flag.
  if (groups == 0) return {};
  Bytes out;
  put16(out, groups);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string toUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x1F600,
    // encoded F0 9F 98 80. An unpaired surrogate is encoded on its own in three bytes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Bytes encodeUnicodeForm(const std::u16string& name, const std::string& oemName) {
  // The high byte shared by most characters outside the first 256 code points.
  std::array<int, 256> highCounts{};
  for (char16_t c : name) {
    // Characters with high byte 0 are not counted. With none left, max_element returns the first
    // slot, so high is 0; on a tie the lowest page wins.
    if (c >> 8) ++highCounts[c >> 8];
  }
  const uint8_t high = uint8_t(std::max_element(highCounts.begin(), highCounts.end()) - highCounts.begin());

  Bytes out{high};
  size_t flagPos = 0;
  // Each flag byte holds four 2-bit commands, the first in bits 7-6. It is reserved before the
  // data of its first command, so commands 0, 1, 2 give the flag 0x18.
  int commandsInFlag = 4;  // start a new flag byte before the first command
  auto command = [&](unsigned code) {
    if (commandsInFlag == 4) {
      flagPos = out.size();
      out.push_back(0);
      commandsInFlag = 0;
    }
    out[flagPos] = uint8_t(out[flagPos] | (code << (6 - 2 * commandsInFlag)));
    ++commandsInFlag;
  };
  // -1 past the OEM name's end stops both kinds of run there.
  auto oemByte = [&](size_t pos) -> int { return pos < oemName.size() ? uint8_t(oemName[pos]) : -1; };

  constexpr size_t maxRun = 129;  // run lengths are stored less 2 in 7 bits
  size_t i = 0;
  while (i < name.size()) {
    // A run of characters equal to the OEM name's bytes at the same positions.
    size_t run = 0;
    while (i + run < name.size() && run < maxRun && oemByte(i + run) >= 0 &&
           name[i + run] == char16_t(oemByte(i + run))) {
      ++run;
    }
    // A single matching character is cheaper as a literal, so runs start at 2.
    if (run >= 2) {
      command(3);
      out.push_back(uint8_t(run - 2));
      i += run;
      continue;
    }
    // A run of characters in the high page at a constant distance from the OEM bytes.
    if ((name[i] >> 8) == high && high != 0 && oemByte(i) >= 0) {
      // The correction wraps modulo 256, and every character of the run must share it.
      const uint8_t correction = uint8_t((name[i] & 0xFF) - oemByte(i));
      run = 0;
      while (i + run < name.size() && run < maxRun && oemByte(i + run) >= 0 &&
             name[i + run] == char16_t((high << 8) | uint8_t(oemByte(i + run) + correction))) {
        ++run;
      }
      // A correction run costs two bytes plus its command, so it needs at least 3 characters;
      // shorter ones fall through to a literal.
      if (run >= 3) {
        command(3);
        out.push_back(uint8_t(0x80 | (run - 2)));
        out.push_back(correction);
        i += run;
        continue;
      }
    }
    const char16_t c = name[i++];
    if ((c >> 8) == 0) {
      command(0);
      out.push_back(uint8_t(c));
    } else if ((c >> 8) == high) {
      command(1);
      out.push_back(uint8_t(c));
    } else {
      command(2);
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
    }
  }
  return out;
}

Bytes encodeName(const std::u16string& name, const std::string& oemName, NameForm form,
                 bool* unicode) {
  // Only characters 0x20 to 0x7E count as plain, and they are stored one byte each.
  const bool plain =
      std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; });
  *unicode = !plain;
  if (plain) return Bytes(name.begin(), name.end());
  if (form == NameForm::utf8) {
    const std::string utf8 = toUtf8(name);
    return Bytes(utf8.begin(), utf8.end());
  }
  // The zero byte separates the OEM name from the compact form, which is why oemName must hold no
  // zero byte.
  Bytes out(oemName.begin(), oemName.end());
  out.push_back(0);
  const Bytes encoded = encodeUnicodeForm(name, oemName);
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

}  // namespace yel::pack
