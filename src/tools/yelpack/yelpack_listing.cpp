// The short and JSON listings (see header).
#include "tools/yelpack/yelpack_listing.h"

#include <cinttypes>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_format.h"
#include "pack/block_encoder.h"
#include "pack/source_scan.h"
#include "platform/platform.h"
#include "tools/yelpack/yelpack_support.h"
#include "util/charset.h"

namespace yel::yelpack {

namespace {

// The entry's name: the Unicode form (UTF-8) when there is one, else the OEM name in the ANSI code
// page; the archive's separator made the native one.
void takeName(const EntryHeader& e, ListedEntry& entry) {
  // A non-empty Unicode name wins; only then is the name known to be UTF-8.
  if (e.wideName[0] != 0) {
    entry.name = pack::toUtf8(std::u16string(e.wideName));
    entry.nameIsUtf8 = true;
  } else {
    char ansi[entryNameCapacity];
    oemToAnsi(e.name, ansi, sizeof ansi);
    // An ANSI name counts as UTF-8 only when the platform's ANSI code page is UTF-8; utf8Form
    // relies on this flag.
    entry.name = ansi;
    entry.nameIsUtf8 = platform::ansiIsUtf8;
  }
  // Applied to both forms, so every listed name uses the native separator.
  entry.name = nativeForm(std::move(entry.name));
}

// Walks the headers of an opened archive and of its further volumes in order, adding a
// ListedVolume per volume and a ListedEntry per file entry, and joining the parts of an entry
// split across volumes into one entry; the data blocks are skipped, never read.
class Collector {
 public:
  Collector(ArchiveReader& reader, char commandLetter, ArchiveListing& listing)
      : reader_(reader), commandLetter_(commandLetter), listing_(listing) {}

  // Reads the main header the reader already holds; the first volume is added before any header is
  // read, so entry volume numbers start at 1.
  void run() {
    startVolume();
    const MainHeader& main = reader_.mainHeader;
    listing_.sfxSize = reader_.sfxSize;
    listing_.solid = (main.flags & block::mainSolid) != 0;
    listing_.encryptedHeaders = (main.flags & block::mainEncryptedHeaders) != 0;
    // Set here by the main header's old-comment flag, and later also by a service block named CMT.
    listing_.hasComment = (main.flags & block::mainOldComment) != 0;
    // Stops when readHeader returns 0, at an end block without a next volume, or when the next
    // volume cannot be opened.
    while (reader_.readHeader() != 0) {
      const bool crcOk = reader_.lastHeaderCrcOk;
      // Counts every file, service or end header with a wrong CRC; startVolume adds each volume's
      // main header.
      if (!crcOk) ++listing_.badHeaderCrcs;
      const uint8_t type = reader_.lastHeaderType;
      if (type == block::typeFile) {
        takeEntry(reader_.fileHeader, crcOk);
      } else if (type == block::typeService) {
        if (std::strcmp(reader_.subHeader.name, "CMT") == 0) listing_.hasComment = true;
      } else if (type == block::typeEnd) {
        if ((reader_.endHeader.flags & block::endNextVolume) == 0) break;
        // A missing next volume ends the listing without an entry or count for it.
        if (!reader_.nextVolume(nullptr, commandLetter_)) break;
        startVolume();
        // The first block of the new volume was read by the switch; it is read again here.
        reader_.seek(reader_.currentBlockPos);
        continue;
      }
      // Skips the block's data; the continue above bypasses this for a new volume.
      reader_.seekToNextBlock();
    }
  }

 private:
  // Called once per volume, before that volume's entries, so listing_.volumes.size() is the
  // 1-based number of the current volume.
  void startVolume() {
    if (!reader_.mainHeaderCrcOk) ++listing_.badHeaderCrcs;
    ListedVolume volume;
    volume.name = reader_.name();
    volume.bytes = static_cast<uint64_t>(reader_.length());
    listing_.volumes.push_back(volume);
  }

  // A continuation part is merged into the last entry only while the previous part said it
  // continues; e.g. parts packed as 100 and 50 bytes give one entry packed 150, firstVolume 1,
  // lastVolume 2.
  void takeEntry(const EntryHeader& e, bool crcOk) {
    const int volume = int(listing_.volumes.size());
    const bool continued = (e.flags & block::entryContinuedFromPrevious) != 0;
    // A continuation part with no pending split, such as the first entry of a later volume listed
    // alone, becomes an entry of its own.
    if (continued && pendingSplit_ && !listing_.entries.empty()) {
      ListedEntry& entry = listing_.entries.back();
      entry.packed += e.fullPackSize;
      entry.lastVolume = volume;
      // The CRC of the last part replaces the earlier one; the header CRC stays right only if
      // every part's was.
      entry.crc = e.fileCrc;
      entry.headerCrcOk = entry.headerCrcOk && crcOk;
      pendingSplit_ = (e.flags & block::entryContinuedInNext) != 0;
      return;
    }
    ListedEntry entry;
    takeName(e, entry);
    entry.directory = e.isDirectory();
    entry.encrypted = (e.flags & block::entryEncrypted) != 0;
    entry.solid = (e.flags & block::entrySolid) != 0;
    entry.headerCrcOk = crcOk;
    entry.size = e.fullUnpSize;
    entry.packed = e.fullPackSize;
    entry.modified = e.modificationTime;
    entry.created = e.creationTime;
    entry.accessed = e.accessTime;
    entry.attributes = e.attributes;
    entry.hostSystem = e.hostSystem;
    entry.method = e.method;
    entry.crc = e.fileCrc;
    entry.firstVolume = entry.lastVolume = volume;
    pendingSplit_ = (e.flags & block::entryContinuedInNext) != 0;
    listing_.entries.push_back(std::move(entry));
  }

  ArchiveReader& reader_;
  const char commandLetter_;
  ArchiveListing& listing_;
  bool pendingSplit_ = false;
};

// The packed size as a rounded percent of the size: 250 of 1000 gives "25%"; it can exceed 100%,
// and a size of 0 gives "-".
std::string ratioText(uint64_t size, uint64_t packed) {
  if (size == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%",
                static_cast<double>(packed) * 100.0 / static_cast<double>(size));
  return text;
}

// The columns of the table, as data: heading and width (the name takes the rest of the line).
struct Column {
  const char* heading;
  int width;
  bool right;
};
// The Name column's width 0 means it is never padded; printRule draws 4 dashes for it.
constexpr Column tableColumns[] = {
    {"Size", 12, true},        {"Packed", 12, true}, {"Ratio", 5, true}, {"Modified", 16, false},
    {"Attributes", 10, false}, {"CRC", 8, false},    {"Name", 0, false}};

// Pads every cell but the last to its column's width, right- or left-aligned, and joins cells with
// two spaces; a longer cell is not cut and shifts the columns after it; trailing spaces go, so
// empty trailing cells leave nothing.
void printRow(std::FILE* out, const std::string (&cells)[std::size(tableColumns)]) {
  std::string line;
  for (size_t i = 0; i < std::size(tableColumns); ++i) {
    const Column& c = tableColumns[i];
    std::string cell = cells[i];
    if (i + 1 < std::size(tableColumns) && int(cell.size()) < c.width) {
      const std::string pad(size_t(c.width) - cell.size(), ' ');
      cell = c.right ? pad + cell : cell + pad;
    }
    if (i > 0) line += "  ";
    line += cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(out, "%s\n", line.c_str());
}

void printRule(std::FILE* out) {
  std::string cells[std::size(tableColumns)];
  for (size_t i = 0; i < std::size(tableColumns); ++i) {
    cells[i] = std::string(size_t(tableColumns[i].width > 0 ? tableColumns[i].width : 4), '-');
  }
  printRow(out, cells);
}

std::string number(uint64_t n) { return std::to_string(n); }

// Eight uppercase hex digits with leading zeros, e.g. 0x1A2B gives "00001A2B".
std::string hex8(uint32_t n) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

// "1 file" but "0 files" and "2 files".
std::string plural(uint64_t n, const char* word) {
  return number(n) + " " + word + (n == 1 ? "" : "s");
}

// ---- JSON
// ----------------------------------------------------------------------------------------

// The length of the valid UTF-8 sequence at text[i] (shortest form, no surrogates, at most
// U+10FFFF); 0 when the byte starts none.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  // The lead byte bounds reject C0, C1 and F5 upward; the low bound per length rejects overlong
  // forms, e.g. E0 80 80 decodes to 0 and is refused.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b = byte(i);
  size_t length = 0;
  uint32_t low = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, low = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, low = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, low = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4; e.g. E2 82 AC
  // builds 0x20AC, length 3.
  uint32_t code = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// A year of 0 means no time is recorded and gives JSON null; remainder is printed as a seven-digit
// fraction of the second.
std::string jsonTime(const TimeRecord& r) {
  if (r.year == 0) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%07d\"", r.year, r.month, r.day,
                r.hour, r.minute, r.second, r.remainder);
  return text;
}

const char* jsonBool(bool b) { return b ? "true" : "false"; }

// skipped (an entry the test did not reach) becomes the string "not tested", while notTested gives
// JSON null.
const char* testWord(TestResult r) {
  switch (r) {
    case TestResult::ok:
      return "\"ok\"";
    case TestResult::failed:
      return "\"failed\"";
    case TestResult::skipped:
      return "\"not tested\"";
    case TestResult::notTested:
      break;
  }
  return "null";
}

// The name is always written as UTF-8; the "test" field appears only when the listing comes from a
// test run.
std::string entryJson(const ListedEntry& e, bool tested) {
  std::string j = "{\"name\":" + jsonString(utf8Form(e.name, e.nameIsUtf8));
  j += ",\"folder\":" + std::string(jsonBool(e.directory));
  j += ",\"size\":" + number(e.size) + ",\"packed\":" + number(e.packed);
  j += ",\"modified\":" + jsonTime(e.modified) + ",\"created\":" + jsonTime(e.created);
  j += ",\"accessed\":" + jsonTime(e.accessed);
  j += ",\"attributes\":" + number(e.attributes) + ",\"host\":" + number(e.hostSystem);
  j += ",\"method\":" + number(e.method) + ",\"crc\":\"" + hex8(e.crc) + "\"";
  j += ",\"encrypted\":" + std::string(jsonBool(e.encrypted));
  j += ",\"solid\":" + std::string(jsonBool(e.solid));
  j += ",\"volumes\":[" + number(uint64_t(e.firstVolume)) + "," + number(uint64_t(e.lastVolume)) +
       "]";
  j += ",\"headerCrcOk\":" + std::string(jsonBool(e.headerCrcOk));
  if (tested) j += ",\"test\":" + std::string(testWord(e.test));
  return j + "}";
}

}  // namespace

// Text already in UTF-8, by its flag or because the ANSI code page is UTF-8, comes back unchanged;
// otherwise it is widened from the ANSI page and encoded as UTF-8.
std::string utf8Form(const std::string& text, bool isUtf8) {
  if (isUtf8 || platform::ansiIsUtf8) return text;
  return pack::toUtf8(pack::widen(text));
}

void collectListing(ArchiveReader& reader, char commandLetter, ArchiveListing& listing) {
  Collector(reader, commandLetter, listing).run();
}

// Precise to the minute; "-" when no time is recorded.
std::string shortTime(const TimeRecord& r) {
  if (r.year == 0) return "-";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", r.year, r.month, r.day, r.hour,
                r.minute);
  return text;
}

// For a Unix host the file type comes from mode bits 0xF000 (0x4000 folder, 0xA000 link) followed
// by the nine rwx bits, e.g. 0x41ED gives "drwxr-xr-x"; for other hosts each of D, R, H, S, A is
// its letter or a dot, e.g. 0x21 gives ".R..A".
std::string attributeText(uint32_t attributes, uint8_t hostSystem) {
  if (hostSystem == block::hostUnix) {
    std::string text = (attributes & 0xF000) == 0x4000   ? "d"
                       : (attributes & 0xF000) == 0xA000 ? "l"
                                                         : "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
      text += (attributes >> bit) & 1 ? letters[(8 - bit) % 3] : '-';
    return text;
  }
  const struct {
    uint32_t bit;
    char letter;
  } flags[] = {{0x10, 'D'}, {0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}};
  std::string text;
  for (const auto& f : flags) text += (attributes & f.bit) != 0 ? f.letter : '.';
  return text;
}

// Size and packed totals include folder entries; the totals row has the overall ratio and leaves
// the time, attribute and CRC cells empty.
void printListingTable(const ArchiveListing& listing, std::FILE* out) {
  std::fprintf(out, "Archive: %s\n", listing.archive.c_str());
  std::string headings[std::size(tableColumns)];
  for (size_t i = 0; i < std::size(tableColumns); ++i) headings[i] = tableColumns[i].heading;
  printRow(out, headings);
  printRule(out);
  uint64_t size = 0, packed = 0, files = 0, folders = 0, encrypted = 0;
  for (const ListedEntry& e : listing.entries) {
    std::string name = visibleName(e.name, e.nameIsUtf8);
    if (e.directory) name += platform::nativeSeparator;
    if (e.encrypted) name = "*" + name;
    // Appended after the separator and the * mark, so it ends the name cell.
    if (!e.headerCrcOk) name += "  (header CRC WRONG)";
    const std::string cells[] = {number(e.size),
                                 number(e.packed),
                                 ratioText(e.size, e.packed),
                                 shortTime(e.modified),
                                 attributeText(e.attributes, e.hostSystem),
                                 e.directory ? "" : hex8(e.crc),
                                 name};
    printRow(out, cells);
    size += e.size;
    packed += e.packed;
    ++(e.directory ? folders : files);
    if (e.encrypted) ++encrypted;
  }
  printRule(out);
  std::string total = plural(files, "file") + ", " + plural(folders, "folder");
  if (encrypted != 0) total += ", " + number(encrypted) + " encrypted (*)";
  const std::string cells[] = {number(size), number(packed), ratioText(size, packed), "", "",
                               "",           total};
  printRow(out, cells);
  std::string notes;
  if (listing.solid) notes += "solid";
  if (listing.encryptedHeaders)
    notes += notes.empty() ? "encrypted headers" : ", encrypted headers";
  if (listing.hasComment) notes += notes.empty() ? "comment" : ", comment";
  // sfxSize is the byte count before the archive, printed as its offset.
  if (listing.sfxSize != 0) {
    notes +=
        (notes.empty() ? "" : ", ") + std::string("archive at offset ") + number(listing.sfxSize);
  }
  if (!notes.empty()) std::fprintf(out, "Properties: %s\n", notes.c_str());
  // Volume lines appear only for a set of two or more volumes, numbered from 1.
  if (listing.volumes.size() > 1) {
    for (size_t v = 0; v < listing.volumes.size(); ++v) {
      std::fprintf(out, "Volume %zu: %s, %s\n", v + 1, listing.volumes[v].name.c_str(),
                   plural(listing.volumes[v].bytes, "byte").c_str());
    }
  }
  if (listing.badHeaderCrcs != 0) {
    std::fprintf(out, "%d header CRCs WRONG\n", listing.badHeaderCrcs);
  }
}

// Built into one string and printed as a single line; volumes and entries keep the order of the
// walk.
void printListingJson(const ArchiveListing& listing, bool tested, std::FILE* out) {
  std::string j = "{\"archive\":" + jsonString(listing.archive);
  j += ",\"sfxSize\":" + number(listing.sfxSize);
  j += ",\"solid\":" + std::string(jsonBool(listing.solid));
  j += ",\"encryptedHeaders\":" + std::string(jsonBool(listing.encryptedHeaders));
  j += ",\"comment\":" + std::string(jsonBool(listing.hasComment));
  j += ",\"badHeaderCrcs\":" + number(uint64_t(listing.badHeaderCrcs));
  j += ",\"volumes\":[";
  for (size_t v = 0; v < listing.volumes.size(); ++v) {
    if (v > 0) j += ",";
    j += "{\"name\":" + jsonString(listing.volumes[v].name) +
         ",\"bytes\":" + number(listing.volumes[v].bytes) + "}";
  }
  j += "],\"entries\":[";
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    if (i > 0) j += ",";
    j += entryJson(listing.entries[i], tested);
  }
  j += "]}";
  std::fprintf(out, "%s\n", j.c_str());
}

std::string jsonString(const std::string& text) {
  std::string j = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '"' || c == '\\') {
      j += '\\';
      j += char(c);
    } else if (c == '\n') {
      j += "\\n";
    } else if (c == '\t') {
      j += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      j += escape;
    } else if (c >= 0x80) {
      const size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        j += "\\ufffd";
        ++i;
        continue;
      }
      j.append(text, i, length);
      i += length;
      continue;
    } else {
      j += char(c);
    }
    ++i;
  }
  return j + "\"";
}

}  // namespace yel::yelpack
