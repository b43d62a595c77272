// The archive writer (see header).
#include "pack/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "util/secure_wipe.h"
#include "util/charset.h"

namespace yel::pack {

namespace {

constexpr size_t copyChunk = 1 << 16;
constexpr size_t cipherBlock = block::cipherBlockSize;

uint64_t roundUpToBlock(uint64_t n) { return (n + cipherBlock - 1) & ~uint64_t(cipherBlock - 1); }

// One output file through the platform layer, with 64-bit positions.
class OutputFile {
 public:
  ~OutputFile() { close(); }
  bool create(const std::string& fileName) {
    close();
    handle_ = platform::createFile(fileName.c_str(), nullptr);
    return handle_ != platform::invalidFileHandle;
  }
  bool write(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const uint32_t step = uint32_t(std::min<size_t>(size, 1u << 30));
      uint32_t done = 0;
      if (!platform::writeFile(handle_, p, step, &done) || done == 0) return false;
      p += done;
      size -= done;
    }
    return true;
  }
  bool seek(int64_t position) {
    return platform::seekFile(handle_, position, platform::SeekOrigin::start, nullptr);
  }
  // The position; nothing when it cannot be had.
  std::optional<int64_t> tell() {
    int64_t position = 0;
    if (!platform::seekFile(handle_, 0, platform::SeekOrigin::current, &position)) return std::nullopt;
    return position;
  }
  bool close() {
    if (handle_ == platform::invalidFileHandle) return true;
    const bool ok = platform::closeFile(handle_);
    handle_ = platform::invalidFileHandle;
    return ok;
  }
  bool isOpen() const { return handle_ != platform::invalidFileHandle; }

 private:
  platform::FileHandle handle_ = platform::invalidFileHandle;
};

bool endsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(uint8_t(text[text.size() - n + i])) != std::tolower(uint8_t(suffix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The volumes written so far and the one being written.
class VolumeSet {
 public:
  OutputFile file;
  std::vector<std::string> names;
  int64_t position = 0;  // bytes written to the current volume
  int width = 1;
  std::string setPath;   // the archive path the volume names derive from
};

std::string firstVolumeName(const std::string& archivePath, bool volumes, bool oldNumbering,
                            int width) {
  if (!volumes) return archivePath;
  std::string base = archivePath;
  if (endsWithNoCase(base, ".yel")) base.resize(base.size() - 4);
  if (oldNumbering) return base + ".yel";
  std::string number = "1";
  while (int(number.size()) < width) number.insert(number.begin(), '0');
  return base + ".part" + number + ".yel";
}

std::string followingVolumeName(const std::string& name, bool oldNumbering) {
  char buffer[maxPathLength];
  if (name.size() >= sizeof buffer) return {};
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  if (!ArchiveReader::nextVolumeName(buffer, oldNumbering)) return {};
  return buffer;
}

uint64_t parseVolumeSize(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  if (i == 0) return 0;
  uint64_t unit = 1;
  if (i + 1 == text.size()) {
    const char suffix = char(std::tolower(uint8_t(text[i])));
    if (suffix == 'k') {
      unit = 1024;
    } else if (suffix == 'm') {
      unit = 1024 * 1024;
    } else {
      return 0;
    }
  } else if (i != text.size()) {
    return 0;
  }
  if (value > UINT64_MAX / unit) return 0;
  return value * unit;
}

ArchiveWriter::ArchiveWriter(WriterOptions options)
    : options_(std::move(options)), packer_(options_) {
  if (options_.encryptHeaders) options_.encryptData = true;
}

ArchiveWriter::~ArchiveWriter() {
  if (!options_.password.empty()) secureWipe(options_.password.data(), options_.password.size());
  if (volumes_ && !finished_) {
    // An unfinished archive is not left behind looking complete.
    volumes_->file.close();
    for (const std::string& n : volumes_->names) platform::deleteFile(n.c_str(), nullptr);
  }
}

const std::vector<std::string>& ArchiveWriter::volumeNames() const {
  static const std::vector<std::string> none;
  return volumes_ ? volumes_->names : none;
}

bool ArchiveWriter::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  return false;
}

void ArchiveWriter::randomSalt(uint8_t* salt) {
  std::random_device device;
  for (int i = 0; i < block::saltSize; i += 4) {
    const uint32_t r = device();
    for (int j = 0; j < 4; ++j) salt[i + j] = uint8_t(r >> (8 * j));
  }
}

size_t ArchiveWriter::storedHeaderSize(size_t plainSize) const {
  if (!options_.encryptHeaders) return plainSize;
  return block::saltSize + size_t(roundUpToBlock(plainSize));
}

// With encrypted headers: the salt, then the header padded with zeros to whole cipher blocks and
// encrypted from the initialisation vector (the reader sets the key up afresh for every header).
Bytes ArchiveWriter::sealHeader(const Bytes& plain) {
  Bytes sealed = sealHeaderBytes(plain);
  // The reader finds an archive by its marker: no header may spell it out. Names cannot (control
  // characters are refused); a numeric field or cipher text that happens to is refused here.
  if (block::findArchiveMarker(sealed.data(), sealed.size())) {
    fail("a header would contain the archive marker bytes");
    return {};
  }
  return sealed;
}

Bytes ArchiveWriter::sealHeaderBytes(const Bytes& plain) {
  if (!options_.encryptHeaders) return plain;
  Bytes out(headerSalt_, headerSalt_ + block::saltSize);
  Bytes padded = plain;
  padded.resize(size_t(roundUpToBlock(plain.size())), 0);
  CipherState cipher{};
  prepareCipherTables(cipher);
  setPasswordKey(cipher, options_.password.c_str(), headerSalt_,
                 options_.encryptionVersion >= block::unpackVersion36, false, true);
  encryptInPlace(cipher, padded.data(), int(padded.size()));
  secureWipe(&cipher, sizeof cipher);
  out.insert(out.end(), padded.begin(), padded.end());
  return out;
}

namespace {

uint16_t mainFlags(const WriterOptions& o, bool firstVolume) {
  uint16_t flags = 0;
  if (o.solid) flags |= block::mainSolid;
  if (o.encryptHeaders) flags |= block::mainEncryptedHeaders | block::mainEncryptionVersion;
  if (o.volumeSize != 0) {
    flags |= block::mainVolume;
    if (!o.oldNumbering) flags |= block::mainNewNumbering;
    if (firstVolume) flags |= block::mainFirstVolume;
  }
  return flags;
}

}  // namespace

bool ArchiveWriter::begin(const std::string& archivePath, int estimatedVolumes) {
  if (options_.encryptData && options_.password.empty()) return fail("a password is required");
  if (options_.password.size() >= 128) return fail("the password is longer than 127 characters");
  if (options_.encryptHeaders) randomSalt(headerSalt_);
  volumes_ = std::make_unique<VolumeSet>();
  int width = 1;
  for (int n = std::max(estimatedVolumes, 1); n >= 10; n /= 10) ++width;
  volumes_->width = width;
  volumes_->setPath = archivePath;
  const std::string first =
      firstVolumeName(archivePath, options_.volumeSize != 0, options_.oldNumbering, width);
  if (!volumes_->file.create(first)) return fail("cannot create " + first);
  volumes_->names.push_back(first);
  volumes_->position = 0;

  if (options_.sfxOffset > 0) {
    std::vector<uint8_t> zeros(copyChunk, 0);
    for (uint64_t left = options_.sfxOffset; left > 0;) {
      const size_t step = size_t(std::min<uint64_t>(left, zeros.size()));
      if (!volumes_->file.write(zeros.data(), step)) return fail("write error in " + first);
      left -= step;
    }
    volumes_->position = int64_t(options_.sfxOffset);
  }
  uint8_t marker[block::markerSize];
  block::makeArchiveMarker(marker);
  const Bytes main = encodeMainHeader(mainFlags(options_, true), options_.encryptionVersion);
  if (!volumes_->file.write(marker, sizeof marker) || !volumes_->file.write(main.data(), main.size())) {
    return fail("write error in " + first);
  }
  volumes_->position += int64_t(sizeof marker + main.size());
  if (options_.volumeSize != 0 && uint64_t(volumes_->position) >= options_.volumeSize) {
    return fail("the volume size is too small");
  }
  return options_.comment.empty() || writeComment();
}

// The packed bytes of one entry: its data, encrypted and padded to whole cipher blocks when the
// entry is encrypted, with the CRC of the unpacked bytes taken on the way.
class PackedProducer {
 public:
  PackedProducer(const EntrySource& entry, CipherState* cipher)
      : entry_(entry), cipher_(cipher), buffer_(copyChunk) {}

  // Fills exactly n bytes; false on a read error.
  bool produce(uint8_t* out, size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !refill()) return false;
      const size_t step = std::min(n, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, step);
      pos_ += step;
      out += step;
      n -= step;
    }
    return true;
  }
  uint32_t unpackedCrc() const { return ~crc_; }
  bool shortSource() const { return short_; }

 private:
  bool refill() {
    // Whole cipher blocks per refill: buffer_ holds a multiple of 16 bytes.
    size_t got = 0;
    while (got < buffer_.size() && unpackedLeft_ > 0 && !sourceEnded_) {
      const size_t want = size_t(std::min<uint64_t>(buffer_.size() - got, unpackedLeft_));
      const int64_t r = entry_.read ? entry_.read(buffer_.data() + got, want) : 0;
      if (r < 0) return false;
      if (r == 0) {
        sourceEnded_ = true;
        break;
      }
      got += size_t(r);
      unpackedLeft_ -= uint64_t(r);
    }
    if (unpackedLeft_ > 0 && sourceEnded_) {
      // The file shrank while it was read: the rest is stored as zeros and reported.
      const size_t fill = size_t(std::min<uint64_t>(buffer_.size() - got, unpackedLeft_));
      std::memset(buffer_.data() + got, 0, fill);
      got += fill;
      unpackedLeft_ -= fill;
      short_ = true;
    }
    crc_ = crc32Update(crc_, buffer_.data(), uint32_t(got));
    if (cipher_ != nullptr) {
      const size_t padded = size_t(roundUpToBlock(got));
      std::memset(buffer_.data() + got, 0, padded - got);
      encryptInPlace(*cipher_, buffer_.data(), int(padded));
      got = padded;
    }
    if (got == 0) return false;
    pos_ = 0;
    end_ = got;
    return true;
  }

  const EntrySource& entry_;
  CipherState* cipher_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t unpackedLeft_ = entry_.size;
  bool sourceEnded_ = false;
  bool short_ = false;
  uint32_t crc_ = 0xFFFFFFFF;
};

namespace {

std::string narrowName(const std::u16string& name) { return toUtf8(name); }

}  // namespace

bool ArchiveWriter::writeHeaderAt(int64_t position, const Bytes& header) {
  OutputFile& file = volumes_->file;
  const std::optional<int64_t> end = file.tell();
  if (!end || !file.seek(position) || !file.write(header.data(), header.size()) || !file.seek(*end)) {
    return fail("write error in " + volumes_->names.back());
  }
  return true;
}

namespace {

// The OEM name of the encoded form: the name in the ANSI code page, then in the OEM one.
std::string oemNameOf(const std::u16string& name) {
  std::vector<WideChar> wide(name.begin(), name.end());
  wide.push_back(0);
  char ansi[maxPathLength * 4];
  char oemBuffer[maxPathLength * 4];
  if (!toNarrow(wide.data(), ansi, sizeof ansi)) std::strcpy(ansi, "_");
  ansiToOem(ansi, oemBuffer, sizeof oemBuffer);
  if (oemBuffer[0] == 0) return std::string(1, '_');
  return std::string(oemBuffer);
}

}  // namespace

bool ArchiveWriter::startEntry(const EntrySource& entry, EntryFields& fields) {
  if (entry.archiveName.empty() || entry.archiveName.size() >= size_t(entryNameCapacity)) {
    return fail("unusable name: " + narrowName(entry.archiveName));
  }
  for (char16_t c : entry.archiveName) {
    // Control characters are refused: no file system takes them, and they would let a name spell
    // out the archive marker inside a header.
    if (c < 0x20) return fail("the name holds control characters: " + narrowName(entry.archiveName));
  }

  fields.type = block::typeFile;
  fields.attributes = entry.attributes;
  fields.dosTime = recordToDos(entry.modificationTime);
  fields.extendedTimes =
      encodeExtendedTimes(entry.modificationTime, entry.creationTime, entry.accessTime, TimeRecord{});
  if (entry.directory) fields.flags |= block::entryDirectoryMask;
  if (options_.solid && !entry.directory) {
    if (!firstFile_) fields.flags |= block::entrySolid;
    firstFile_ = false;
  }

  bool unicode = false;
  const std::string oem = oemNameOf(entry.archiveName);
  fields.name = encodeName(entry.archiveName, oem, options_.nameForm, &unicode);
  if (unicode) fields.flags |= block::entryUnicodeName;
  if (fields.name.size() > size_t(block::maxNameBytes)) {
    return fail("the name is too long: " + narrowName(entry.archiveName));
  }
  return true;
}

bool ArchiveWriter::add(const EntrySource& entry, PreparedEntry* prepared) {
  if (!volumes_ || finished_) return fail("the archive is not open");
  EntryFields fields;
  if (!startEntry(entry, fields)) return false;

  const bool encrypted = options_.encryptData && !entry.directory;
  const uint64_t unpacked = entry.directory ? 0 : entry.size;
  // An LZ entry is packed first; what follows then stores the packed bytes as its data.
  bool compressed = (options_.lzLevel > 0 || options_.ppmOrder > 0) && !entry.directory;
  Bytes lzData;
  uint32_t lzCrc = 0;
  EntrySource lzSource;
  if (compressed) {
    bool read = false;
    if (prepared) {
      lzData.swap(prepared->packed);
      lzCrc = prepared->dataCrc;
      read = !prepared->readFailed;
      warnings_.insert(warnings_.end(), prepared->warnings.begin(), prepared->warnings.end());
    } else {
      read = packer_.pack(entry, (fields.flags & block::entrySolid) != 0, lzData, &lzCrc, warnings_);
    }
    if (!read) return fail("read error in " + narrowName(entry.archiveName));
    fields.method = uint8_t(block::methodStored + (options_.lzLevel > 0 ? options_.lzLevel : 3));
    lzSource = entry;
    if (lzData.size() >= unpacked && !options_.solid && entry.rewind && entry.rewind()) {
      compressed = false;
      fields.method = block::methodStored;
      Bytes().swap(lzData);
    }
    lzSource.size = lzData.size();
    lzSource.read = memorySource(lzData.data(), lzData.size());
  }
  const uint64_t dataSize = compressed ? lzData.size() : unpacked;
  const uint64_t packed = encrypted ? roundUpToBlock(dataSize) : dataSize;
  fields.unpSize = unpacked;
  CipherState cipher{};
  if (encrypted) {
    fields.flags |= block::entryEncrypted;
    fields.hasSalt = true;
    randomSalt(fields.salt);
    prepareCipherTables(cipher);
    setPasswordKey(cipher, options_.password.c_str(), fields.salt,
                   fields.unpackVersion >= block::unpackVersion36, false, true);
  }
  PackedProducer producer(compressed ? lzSource : entry, encrypted ? &cipher : nullptr);

  static const uint32_t noData = 0;
  const uint32_t* knownCrc = entry.directory ? &noData : compressed ? &lzCrc : nullptr;
  fields.packSize = packed;
  if (!writeParts(entry, fields, producer, encrypted, knownCrc)) return false;
  if (encrypted) secureWipe(&cipher, sizeof cipher);
  if (producer.shortSource()) {
    warnings_.push_back(narrowName(entry.archiveName) + ": the file shrank while it was read");
  }
  return true;
}

std::optional<uint64_t> ArchiveWriter::partFitting(uint64_t packedLeft, uint64_t overhead,
                                                   bool encrypted) const {
  const uint64_t used = uint64_t(volumes_->position) + overhead;
  const uint64_t room = used < options_.volumeSize ? options_.volumeSize - used : 0;
  uint64_t fits = std::min(packedLeft, room);
  // Encrypted data is split at whole cipher blocks: the reader decrypts each part's bytes in
  // blocks of 16.
  if (encrypted && fits < packedLeft) fits &= ~uint64_t(cipherBlock - 1);
  if (used > options_.volumeSize || (fits == 0 && packedLeft > 0)) return std::nullopt;
  return fits;
}

bool ArchiveWriter::writePartData(const EntrySource& entry, PackedProducer& producer, uint64_t part,
                                  size_t headerSize, std::vector<uint8_t>& chunk, uint32_t* partCrc) {
  const Bytes placeholder(headerSize, 0);
  if (!volumes_->file.write(placeholder.data(), placeholder.size())) {
    return fail("write error in " + volumes_->names.back());
  }
  uint32_t crc = 0xFFFFFFFF;
  for (uint64_t left = part; left > 0;) {
    const size_t step = size_t(std::min<uint64_t>(left, chunk.size()));
    if (!producer.produce(chunk.data(), step)) {
      return fail("read error in " + narrowName(entry.archiveName));
    }
    crc = crc32Update(crc, chunk.data(), uint32_t(step));
    if (!volumes_->file.write(chunk.data(), step)) {
      return fail("write error in " + volumes_->names.back());
    }
    left -= step;
  }
  *partCrc = crc;
  return true;
}

bool ArchiveWriter::writeParts(const EntrySource& entry, EntryFields& fields,
                               PackedProducer& producer, bool encrypted, const uint32_t* knownCrc) {
  // The header's length is fixed by its fields' presence, not their values: size it once.
  const size_t headerSize = storedHeaderSize(encodeEntryHeader(fields).size());
  const uint64_t endReserve = storedHeaderSize(block::commonSize + (options_.volumeSize ? 2 : 0));

  std::vector<uint8_t> chunk(copyChunk);
  uint64_t packedLeft = fields.packSize;
  bool firstPart = true;
  for (;;) {
    uint64_t part = packedLeft;
    if (options_.volumeSize != 0) {
      const std::optional<uint64_t> fits = partFitting(packedLeft, headerSize + endReserve, encrypted);
      if (!fits) {
        // A volume just started that cannot take the header and some data: no volume can.
        if (volumeFresh_) return fail("the volume size is too small");
        if (!nextVolume()) return false;
        continue;
      }
      part = *fits;
    }
    const bool lastPart = part == packedLeft;
    const std::optional<int64_t> headerPosition = volumes_->file.tell();
    if (!headerPosition) return fail("write error in " + volumes_->names.back());
    uint32_t partCrc = 0;
    if (!writePartData(entry, producer, part, headerSize, chunk, &partCrc)) return false;
    fields.packSize = part;
    fields.flags &= uint16_t(~(block::entryContinuedFromPrevious | block::entryContinuedInNext));
    if (!firstPart) fields.flags |= block::entryContinuedFromPrevious;
    if (!lastPart) fields.flags |= block::entryContinuedInNext;
    // A part that continues in the next volume carries the CRC of its packed bytes.
    fields.fileCrc = lastPart ? (knownCrc != nullptr ? *knownCrc : producer.unpackedCrc()) : ~partCrc;
    const Bytes header = sealHeader(encodeEntryHeader(fields));
    if (header.empty()) return false;
    if (header.size() != headerSize) return fail("internal error: header size changed");
    if (!writeHeaderAt(*headerPosition, header)) return false;
    volumes_->position += int64_t(headerSize + part);
    volumeFresh_ = false;
    packedLeft -= part;
    firstPart = false;
    if (lastPart) return true;
    if (!nextVolume()) return false;
  }
}

EntryPacker::EntryPacker(const WriterOptions& options)
    : solid_(options.solid),
      lzLevel_(options.lzLevel),
      filters_(options.filters),
      ppmOrder_(options.ppmOrder),
      ppmMemoryMiB_(options.ppmMemoryMiB),
      autoPpm_(options.autoPpm) {}
EntryPacker::~EntryPacker() = default;

bool EntryPacker::pack(const EntrySource& entry, bool solid, Bytes& packed, uint32_t* dataCrc,
                       std::vector<std::string>& warnings) {
  uint32_t crc = 0xFFFFFFFF;
  bool ended = false, failed = false;
  // The entry's bytes as the encoder pulls them, checksummed on the way; a file that shrank while
  // it was read is packed with zeros in place of the missing bytes, and reported.
  auto source = [&](uint8_t* to, size_t n) -> int64_t {
    int64_t r = 0;
    if (!ended) {
      r = entry.read ? entry.read(to, n) : 0;
      if (r < 0) {
        failed = true;
        return -1;
      }
      if (r == 0) {
        ended = true;
        warnings.push_back(narrowName(entry.archiveName) + ": the file shrank while it was read");
      }
    }
    if (ended) {
      std::memset(to, 0, n);
      r = int64_t(n);
    }
    crc = crc32Update(crc, to, uint32_t(r));
    return r;
  };
  const int level = lzLevel_ > 0 ? lzLevel_ : 3;
  bool usePpm = ppmOrder_ > 0;
  bool choose = false;
  if (!usePpm && autoPpm_ && level >= 4) {
    // A solid archive chooses at its first entry (which is never solid) and keeps the choice.
    if (solid_ && solidChosen_) {
      usePpm = solidPpm_;
    } else {
      choose = !solid;
    }
  }
  Bytes sample;
  if (choose) {
    // A sample from the start of the entry decides; when it is the whole entry (and no solid
    // state is to be continued from it) the smaller of the two results is the packed data.
    constexpr uint64_t sampleSize = uint64_t{1} << 20;
    sample.resize(size_t(std::min(entry.size, sampleSize)));
    for (size_t got = 0; got < sample.size();) {
      const int64_t r = source(sample.data() + got, sample.size() - got);
      if (r <= 0 || failed) return false;
      got += size_t(r);
    }
    Bytes lzPacked, ppmPacked;
    usePpm = ppmWins(sample, sample.size() < entry.size, &lzPacked, &ppmPacked);
    if (solid_) {
      solidChosen_ = true;
      solidPpm_ = usePpm;
    }
    if (sample.size() == entry.size && !solid_) {
      packed.insert(packed.end(), usePpm ? ppmPacked.begin() : lzPacked.begin(),
                    usePpm ? ppmPacked.end() : lzPacked.end());
      *dataCrc = ~crc;
      return true;
    }
  } else if (solid_ && !solidChosen_) {
    solidChosen_ = true;
    solidPpm_ = usePpm;
  }
  // The sample (if any) first, then the rest of the entry.
  auto replay = [&, at = size_t(0)](uint8_t* to, size_t n) mutable -> int64_t {
    if (at < sample.size()) {
      const size_t step = std::min(n, sample.size() - at);
      std::memcpy(to, sample.data() + at, step);
      at += step;
      return int64_t(step);
    }
    return source(to, n);
  };
  if (usePpm) {
    if (!ppmEncoder_) ppmEncoder_ = std::make_unique<PpmEncoder>(ppmSettings());
    if (!ppmEncoder_->encodeEntry(replay, entry.size, solid, packed) || failed) return false;
  } else {
    if (!lzEncoder_) lzEncoder_ = std::make_unique<LzEncoder>(level, filters_);
    if (!lzEncoder_->encodeEntry(replay, entry.size, solid, packed) || failed) return false;
  }
  *dataCrc = ~crc;
  return true;
}

PpmSettings EntryPacker::ppmSettings() const {
  PpmSettings settings = ppmSettingsForLevel(lzLevel_ > 0 ? lzLevel_ : 5);
  if (ppmOrder_ > 0) settings.order = ppmOrder_;
  if (ppmMemoryMiB_ > 0) settings.memoryMiB = ppmMemoryMiB_;
  settings.filters = filters_;
  return settings;
}

// The archive's own encoders (LZ with filters when they are on) pack the sample as a non-solid entry: the choice is made only where
// the entry that follows starts them afresh as well. When the sample is only the start of the
// entry, PPM must win by an eighth: its lead melts where a text-like start gives way to binary
// parts (the mixed corpus: 4 % ahead on its first MiB, even with LZ -m5 over 16 MiB), and LZ
// decodes several times faster. On text PPM leads by a quarter.
bool EntryPacker::ppmWins(const Bytes& sample, bool partial, Bytes* lz, Bytes* ppm) {
  if (!lzEncoder_) lzEncoder_ = std::make_unique<LzEncoder>(lzLevel_, filters_);
  lzEncoder_->encodeEntry(sample.data(), sample.size(), false, *lz);
  if (!ppmEncoder_) ppmEncoder_ = std::make_unique<PpmEncoder>(ppmSettings());
  ppmEncoder_->encodeEntry(sample.data(), sample.size(), false, *ppm);
  return ppmPreferred(ppm->size(), lz->size(), partial);
}

bool ArchiveWriter::writeComment() {
  EntryFields fields;
  fields.type = block::typeService;
  fields.name = Bytes(block::subComment, block::subComment + 3);
  fields.attributes = options_.commentUnicode ? block::commentUnicodeAttribute : 0;
  if (options_.comment.size() > 0xFFFFFFFFu) return fail("the comment is too long");
  fields.unpSize = options_.comment.size();
  fields.fileCrc = ~crc32Update(0xFFFFFFFF, options_.comment.data(), uint32_t(options_.comment.size()));
  // With compression on, the comment is packed with its own encoder (the reader decodes it with a
  // decoder of its own, apart from the entries' solid state) when that makes it smaller.
  Bytes packed;
  if (options_.lzLevel > 0) {
    LzEncoder encoder(options_.lzLevel);
    encoder.encodeEntry(options_.comment.data(), options_.comment.size(), false, packed);
  }
  const bool compress = !packed.empty() && packed.size() < options_.comment.size();
  const Bytes& data = compress ? packed : options_.comment;
  if (compress) fields.method = uint8_t(block::methodStored + options_.lzLevel);
  fields.packSize = data.size();
  TimeRecord now{};
  if (fileTimeToRecord(now, platform::currentFileTime())) fields.dosTime = recordToDos(now);
  const Bytes header = sealHeader(encodeEntryHeader(fields));
  if (header.empty()) return false;
  if (options_.volumeSize != 0 &&
      uint64_t(volumes_->position) + header.size() + data.size() +
              storedHeaderSize(block::commonSize + 2) > options_.volumeSize) {
    return fail("the volume size is too small for the comment");
  }
  if (!volumes_->file.write(header.data(), header.size()) ||
      !volumes_->file.write(data.data(), data.size())) {
    return fail("write error in " + volumes_->names.back());
  }
  volumes_->position += int64_t(header.size() + data.size());
  return true;
}

bool ArchiveWriter::nextVolume() {
  const uint16_t number = uint16_t(volumes_->names.size() - 1);
  const Bytes end =
      sealHeader(encodeEndBlock(block::endNextVolume | block::endVolumeNumber, number));
  if (end.empty()) return false;
  if (!volumes_->file.write(end.data(), end.size()) || !volumes_->file.close()) {
    return fail("write error in " + volumes_->names.back());
  }
  const std::string next = followingVolumeName(volumes_->names.back(), options_.oldNumbering);
  if (next.empty()) return fail("no name for the next volume of " + volumes_->names.back());
  if (std::find(volumes_->names.begin(), volumes_->names.end(), next) != volumes_->names.end()) {
    return fail("too many volumes");
  }
  if (!volumes_->file.create(next)) return fail("cannot create " + next);
  volumes_->names.push_back(next);
  uint8_t marker[block::markerSize];
  block::makeArchiveMarker(marker);
  const Bytes main = encodeMainHeader(mainFlags(options_, false), options_.encryptionVersion);
  if (!volumes_->file.write(marker, sizeof marker) || !volumes_->file.write(main.data(), main.size())) {
    return fail("write error in " + next);
  }
  volumes_->position = int64_t(sizeof marker + main.size());
  volumeFresh_ = true;
  return true;
}

bool ArchiveWriter::finish() {
  if (!volumes_ || finished_) return fail("the archive is not open");
  const bool volumes = options_.volumeSize != 0;
  const uint16_t number = uint16_t(volumes_->names.size() - 1);
  const Bytes end = sealHeader(encodeEndBlock(volumes ? block::endVolumeNumber : 0, number));
  if (end.empty()) return false;
  if (!volumes_->file.write(end.data(), end.size()) || !volumes_->file.close()) {
    return fail("write error in " + volumes_->names.back());
  }
  // New numbering pads the number to the width of the last one: rename when the estimate of the
  // count was off.
  if (volumes && !options_.oldNumbering) {
    int width = 1;
    for (size_t n = volumes_->names.size(); n >= 10; n /= 10) ++width;
    if (width != volumes_->width) {
      std::string name = firstVolumeName(volumes_->setPath, true, false, width);
      for (size_t i = 0; i < volumes_->names.size(); ++i) {
        // Renaming keeps the numbers, so a name can only coincide with its own volume's name.
        if (name != volumes_->names[i]) {
          platform::deleteFile(name.c_str(), nullptr);
          if (!platform::moveFile(volumes_->names[i].c_str(), nullptr, name.c_str(), nullptr)) {
            return fail("cannot rename " + volumes_->names[i] + " to " + name);
          }
          volumes_->names[i] = name;
        }
        name = followingVolumeName(name, false);
      }
    }
  }
  finished_ = true;
  return true;
}

}  // namespace yel::pack
