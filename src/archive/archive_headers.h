// The decoded block headers that the reader keeps: the common part of every block, the main header,
// the end-of-archive block and the record shared by file entries and service sub-blocks.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "util/growable_array.h"
#include "util/time_record.h"

namespace yel {

struct BlockHeader {
  uint16_t headerCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
};

struct MainHeader : BlockHeader {
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encryptionVersion = 0;  // 0 when the main header has no version byte
};

struct EndHeader : BlockHeader {
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
};

inline constexpr int entryNameCapacity = 1024;  // characters of `name`/`wideName`, terminator included

// A file entry (type 0x74) or a service sub-block (type 0x7A).
struct EntryHeader {
  uint16_t headerCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;

  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostSystem = 0;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t highPackSize = 0;
  uint32_t highUnpSize = 0;

  char name[entryNameCapacity] = {};         // OEM code page, as stored
  WideChar wideName[entryNameCapacity] = {};  // empty when the entry has no Unicode form
  GrowableArray<uint8_t> subData;             // data of a service sub-block
  uint8_t salt[8] = {};
  TimeRecord modificationTime{};
  TimeRecord creationTime{};
  TimeRecord accessTime{};
  TimeRecord archiveTime{};

  uint64_t fullPackSize = 0;
  uint64_t fullUnpSize = 0;

  bool isDirectory() const;
};

}  // namespace yel
