// The short listing of yelpack l and the JSON form of l and t: the entries of an archive (and of
// its volumes) collected from their headers, then printed as one aligned line per entry or as one
// JSON object (described in docs/yelpack.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/time_record.h"

namespace yel {
class ArchiveReader;
}

namespace yel::yelpack {

// How `yelpack t` found an entry; notTested in listings.
enum class TestResult { notTested, ok, failed, skipped };

struct ListedEntry {
  std::string name;  // native separators; UTF-8 when nameIsUtf8, else in the ANSI code page
  bool nameIsUtf8 = false;
  bool directory = false;
  bool encrypted = false;
  bool solid = false;
  bool headerCrcOk = true;  // every part's header
  uint64_t size = 0;
  uint64_t packed = 0;  // all parts together
  TimeRecord modified{};
  TimeRecord created{};
  TimeRecord accessed{};
  uint32_t attributes = 0;
  uint8_t hostSystem = 0;
  uint8_t method = 0;
  uint32_t crc = 0;  // of the whole file (the last part's field)
  int firstVolume = 1;
  int lastVolume = 1;
  TestResult test = TestResult::notTested;
};

struct ListedVolume {
  std::string name;
  uint64_t bytes = 0;
};

struct ArchiveListing {
  std::string archive;  // as given on the command line
  uint32_t sfxSize = 0;
  bool solid = false;
  bool encryptedHeaders = false;
  bool hasComment = false;
  int badHeaderCrcs = 0;
  std::vector<ListedVolume> volumes;
  std::vector<ListedEntry> entries;
};

// Walks every block of the open archive (checked with checkArchive) and of the volumes that follow
// it, without reading data. An entry split over volumes is one entry.
void collectListing(ArchiveReader& reader, char commandLetter, ArchiveListing& listing);

// The listing as a table: one line per entry, the totals and, for a set, one line per volume.
void printListingTable(const ArchiveListing& listing, std::FILE* out);
// The listing as one JSON object on a line of its own; `tested`: with each entry's "test" result.
void printListingJson(const ArchiveListing& listing, bool tested, std::FILE* out);

// `text` as a JSON string (quotes included): quotes, backslashes and control characters escaped,
// characters beyond ASCII as they are when the text is valid UTF-8; a byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD.
std::string jsonString(const std::string& text);

// `text` in UTF-8: as it is when `isUtf8`, else converted from the ANSI code page.
std::string utf8Form(const std::string& text, bool isUtf8);

// "2026-12-13 15:50" (null: "-").
std::string shortTime(const TimeRecord& r);
// The attributes as letters: for an entry from a POSIX system "drwxr-xr-x", else "DRHSA" with '.'
// for each attribute not set.
std::string attributeText(uint32_t attributes, uint8_t hostSystem);

}  // namespace yel::yelpack
