// The archive writer: turns a sequence of entries into an archive the reader accepts, stored
// (method 0x30, unpack version 29) or packed with the LZ or the PPM encoder (methods 0x31 to
// 0x35), with Unicode names in either form, DOS and extended times,
// folders, the solid flag, a comment sub-block, AES-encrypted entries and headers, volumes with
// their continue flags and packed-part CRCs, and an optional run of padding in front (as an
// executable would stand in front of an embedded archive).
//
// Headers are written as placeholders, the data behind them, and then the final header over the
// placeholder: the data CRC and, at a volume boundary, the size and CRC of the part are only known
// after the data. Header lengths never depend on those values, so the rewrite fits exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/block_encoder.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "platform/platform.h"
#include "util/time_record.h"

namespace yel::pack {

struct WriterOptions {
  bool solid = false;
  bool encryptData = false;
  bool encryptHeaders = false;     // implies encryptData
  std::string password;            // wiped by the writer's destructor
  uint8_t encryptionVersion = block::unpackVersion29;  // recorded in the main header
  uint64_t volumeSize = 0;         // 0: a single archive file
  bool oldNumbering = false;       // NAME.yel, NAME.y00, ... instead of NAME.partN.yel
  uint64_t sfxOffset = 0;          // bytes of padding before the marker of the first volume
  NameForm nameForm = NameForm::encoded;
  std::vector<uint8_t> comment;    // archive comment (stored as a CMT sub-block) when not empty
  bool commentUnicode = false;     // the comment bytes are UTF-16LE (attribute bit 0x01)
  int lzLevel = 0;                 // 0: store; 1 to 5: LZ at that level (method 0x31 to 0x35)
  bool filters = true;             // LZ entries: filters chosen per region (pack/filter_stage.h)
  // PPM. ppmOrder > 0 codes every compressed entry with PPM of that order and memory (yelpack
  // -mc). Without it, at lzLevel 4 and 5 with autoPpm, each entry (in a solid archive the first
  // one, for all) is coded with PPM when a sample of it packs smaller so.
  int ppmOrder = 0;
  uint32_t ppmMemoryMiB = 0;       // 0: the default of the level
  bool autoPpm = true;
};

struct EntrySource {
  std::u16string archiveName;  // name inside the archive, "\" as separator
  bool directory = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  TimeRecord modificationTime{};
  TimeRecord creationTime{};  // optional (year 0: not stored)
  TimeRecord accessTime{};
  // Delivers the next bytes of the data: the count (0 at the end), or -1 on a read error.
  std::function<int64_t(uint8_t*, size_t)> read;
  // Starts the data again from its first byte; false when it cannot. With it, an entry whose
  // packed form would not be smaller is stored instead (except in a solid archive, whose entries
  // continue one packed stream: there every file entry stays packed).
  std::function<bool()> rewind;
};

class VolumeSet;
class PackedProducer;

// Packs entries with the LZ or the PPM encoder as the writer's options say (holding those
// encoders, so that solid entries continue their state). The writer has one; packing entries of
// a non-solid archive ahead on other threads takes one per thread, and gives the same bytes.
class EntryPacker {
 public:
  explicit EntryPacker(const WriterOptions& options);
  ~EntryPacker();
  EntryPacker(const EntryPacker&) = delete;
  EntryPacker& operator=(const EntryPacker&) = delete;

  // Packs the entry (continuing the solid state when `solid`), reading it as the encoder needs
  // it; the packed bytes are appended to `packed`, the CRC of the data read goes to *dataCrc,
  // and a file that shrank while it was read adds a warning. False on a read error.
  [[nodiscard]] bool pack(const EntrySource& entry, bool solid, Bytes& packed, uint32_t* dataCrc,
                          std::vector<std::string>& warnings);

 private:
  PpmSettings ppmSettings() const;
  // Whether PPM packs `sample` (`partial`: the start of a longer entry) enough smaller than LZ
  // to be chosen; the packed forms of both in *lz and *ppm.
  bool ppmWins(const Bytes& sample, bool partial, Bytes* lz, Bytes* ppm);

  bool solid_;
  int lzLevel_;
  bool filters_;
  int ppmOrder_;
  uint32_t ppmMemoryMiB_;
  bool autoPpm_;
  std::unique_ptr<LzEncoder> lzEncoder_;
  std::unique_ptr<PpmEncoder> ppmEncoder_;
  // A solid archive codes all its entries one way (the decoder's window and model continue from
  // entry to entry), chosen at its first compressed entry.
  bool solidChosen_ = false;
  bool solidPpm_ = false;
};

// An entry's packed data made ahead (see EntryPacker), handed to ArchiveWriter::add.
struct PreparedEntry {
  Bytes packed;
  uint32_t dataCrc = 0;
  bool readFailed = false;
  std::vector<std::string> warnings;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(WriterOptions options);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts the archive. With volumes, `archivePath` names the set: a ".yel" extension is dropped
  // and the volumes are NAME.partN.yel (new numbering) or NAME.yel, NAME.y00, ... (old).
  // `estimatedVolumes` sets the width of N; a different final count renames the parts.
  [[nodiscard]] bool begin(const std::string& archivePath, int estimatedVolumes = 1);
  // `prepared`: the entry's packed data made ahead by an EntryPacker with the same options
  // (non-solid archives only), used instead of packing it here.
  [[nodiscard]] bool add(const EntrySource& entry, PreparedEntry* prepared = nullptr);
  // Writes the end block(s) and closes; the archive is complete only after this.
  [[nodiscard]] bool finish();

  const std::string& error() const { return error_; }
  // Warnings met while adding (e.g. a file that shrank while it was read).
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<std::string>& volumeNames() const;

 private:
  bool fail(const std::string& message);
  [[nodiscard]] bool writeHeaderAt(int64_t position, const Bytes& header);
  // The header as written: encrypted when headers are, checked to hold no marker (empty, with the
  // error set, when it would).
  [[nodiscard]] Bytes sealHeader(const Bytes& plain);
  [[nodiscard]] Bytes sealHeaderBytes(const Bytes& plain);
  size_t storedHeaderSize(size_t plainSize) const;
  [[nodiscard]] bool writeComment();
  [[nodiscard]] bool nextVolume();
  void randomSalt(uint8_t* salt);
  // The steps of add. Checks the name and fills the fields that come from the entry (flags,
  // times, the name field); false (with the error set) for a name that cannot be stored.
  [[nodiscard]] bool startEntry(const EntrySource& entry, EntryFields& fields);
  // Writes the entry's fields.packSize packed bytes from `producer`, split into parts over the
  // volumes, each behind its header. `knownCrc`: the CRC of the entry's data when it is known
  // ahead (folders, LZ entries); null: the producer's CRC of what it read.
  [[nodiscard]] bool writeParts(const EntrySource& entry, EntryFields& fields,
                                PackedProducer& producer, bool encrypted, const uint32_t* knownCrc);
  // How many of `packedLeft` bytes the current volume takes behind `overhead` bytes of headers;
  // nothing when it cannot take the header and some data (a new volume is needed).
  [[nodiscard]] std::optional<uint64_t> partFitting(uint64_t packedLeft, uint64_t overhead,
                                                    bool encrypted) const;
  // A placeholder for the part's header, then `part` bytes from the producer; `partCrc` gets
  // the CRC register over them.
  [[nodiscard]] bool writePartData(const EntrySource& entry, PackedProducer& producer, uint64_t part,
                     size_t headerSize, std::vector<uint8_t>& chunk, uint32_t* partCrc);

  WriterOptions options_;
  std::unique_ptr<VolumeSet> volumes_;
  EntryPacker packer_;  // one for the archive: solid entries continue its state
  uint8_t headerSalt_[block::saltSize] = {};
  bool firstFile_ = true;
  bool volumeFresh_ = false;  // a volume was just started and holds no entry yet
  bool finished_ = false;
  std::string error_;
  std::vector<std::string> warnings_;
};

// The first volume's name for a set, and the names that follow it (as the reader derives them).
std::string firstVolumeName(const std::string& archivePath, bool volumes, bool oldNumbering,
                            int width);
[[nodiscard]] std::string followingVolumeName(const std::string& name, bool oldNumbering);

// Parses "SIZE", "SIZEk" or "SIZEm" (1024-based); 0 for a malformed value.
[[nodiscard]] uint64_t parseVolumeSize(const std::string& text);

}  // namespace yel::pack
