// yelpack's commands (see header).
#include "tools/yelpack/yelpack_commands.h"
#include "tools/yelpack/yelpack_extract.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "run/messages.h"
#include "archive/archive_reader.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "util/secure_wipe.h"
#include "run/error_reporter.h"
#include "pack/archive_writer.h"
#include "pack/source_scan.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"
#include "platform/platform.h"
#include "run/interaction.h"
#include "util/charset.h"
#include "util/time_record.h"

namespace yel::yelpack {

using namespace yel::pack;  // the writer library

namespace {

constexpr const char* passwordVariable = "YELPACK_PASSWORD";

// A string that wipes itself.
struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) secureWipe(text.data(), text.size());
  }
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "yelpack: %s\n", message.c_str());
  std::fprintf(stderr, "Run \"yelpack\" without arguments for help.\n");
  return exitFatal;
}

bool readWholeFile(const std::string& name, std::vector<uint8_t>& out) {
  const std::u16string wide = widen(name);
  platform::FileHandle h = platform::openFile(name.c_str(), wide.c_str(), false, false);
  if (h == platform::invalidFileHandle) return false;
  out.clear();
  uint8_t buffer[65536];
  for (;;) {
    uint32_t done = 0;
    if (!platform::readFile(h, buffer, sizeof buffer, &done)) {
      platform::closeFile(h);
      return false;
    }
    if (done == 0) break;
    out.insert(out.end(), buffer, buffer + done);
  }
  platform::closeFile(h);
  return true;
}

std::string formatTime(const TimeRecord& r) {
  if (r.year == 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour,
                r.minute, r.second);
  std::string s = text;
  if (r.remainder != 0) {
    std::snprintf(text, sizeof text, ".%07d", r.remainder);
    s += text;
  }
  return s;
}

void addWord(std::string& words, const char* word) {
  if (!words.empty()) words += ", ";
  words += word;
}

std::string mainFlagWords(const MainHeader& h) {
  std::string w;
  if (h.flags & block::mainVolume) addWord(w, "volume");
  if (h.flags & block::mainFirstVolume) addWord(w, "first volume");
  if (h.flags & block::mainNewNumbering) addWord(w, "new numbering");
  if (h.flags & block::mainSolid) addWord(w, "solid");
  if (h.flags & block::mainOldComment) addWord(w, "old comment");
  if (h.flags & block::mainEncryptedHeaders) addWord(w, "encrypted headers");
  if (h.flags & block::mainEncryptionVersion) {
    addWord(w, ("encryption version " + std::to_string(h.encryptionVersion)).c_str());
  }
  return w.empty() ? "none" : w;
}

std::string entryFlagWords(uint16_t flags) {
  std::string w;
  if (flags & block::entryContinuedFromPrevious) addWord(w, "continued from previous volume");
  if (flags & block::entryContinuedInNext) addWord(w, "continued in next volume");
  if (flags & block::entryEncrypted) addWord(w, "encrypted");
  if (flags & block::entrySolid) addWord(w, "solid");
  if (block::isDirectoryFlags(flags)) addWord(w, "directory");
  if (flags & block::entryLargeSizes) addWord(w, "64-bit sizes");
  if (flags & block::entryUnicodeName) addWord(w, "Unicode");
  if (flags & block::entrySalt) addWord(w, "salt");
  if (flags & block::entryOldVersion) addWord(w, "old version");
  if (flags & block::entryExtendedTimes) addWord(w, "extended times");
  if (flags & block::entryOldComment) addWord(w, "old comment");
  return w.empty() ? "none" : w;
}

std::string endFlagWords(const EndHeader& h) {
  std::string w;
  if (h.flags & block::endNextVolume) addWord(w, "next volume follows");
  if (h.flags & block::endDataCrc) addWord(w, "data CRC");
  if (h.flags & block::endVolumeNumber) {
    addWord(w, ("volume number " + std::to_string(h.volumeNumber)).c_str());
  }
  return w.empty() ? "none" : w;
}

// The entry's name for display: the Unicode form when there is one, else the OEM name.
std::string displayName(const EntryHeader& e) {
  if (e.wideName[0] != 0) return toUtf8(std::u16string(e.wideName));
  char ansi[entryNameCapacity];
  oemToAnsi(e.name, ansi, sizeof ansi);
  return ansi;
}

// The data test of stored and LZ entries, followed across volumes. LZ entries collect their
// packed bytes and are decoded at their last part.
struct StoredTest {
  bool active = false;
  bool compressed = false;
  std::vector<uint8_t> packed;
  uint64_t unpackedSize = 0;
  uint32_t unpackVersion = 0;
  bool solid = false;
  std::string name;
  uint32_t crc = 0xFFFFFFFF;
  uint64_t unpackedLeft = 0;
  bool encrypted = false;
  CipherState cipher{};
  ~StoredTest() { secureWipe(&cipher, sizeof cipher); }
};

struct WalkTotals {
  int files = 0;
  int folders = 0;
  int blocks = 0;
  int badHeaderCrcs = 0;
  int volumes = 0;
  int tested = 0;
  int untested = 0;
  int dataErrors = 0;
};

// Decodes the collected packed bytes of an LZ entry, leaving the CRC register and the bytes
// missing in `stored`. False when the entry needs a decoder that does not exist yet.
bool decodeLzTest(StoredTest& stored, PackedStream& stream, std::unique_ptr<LzDecoder>& decoder) {
  if (!decoder) {
    decoder = std::make_unique<LzDecoder>(&stream, &stream);
    decoder->init();
  }
  stream.reset();
  stream.setMemorySource(stored.packed.data(), int64_t(stored.packed.size()));
  stream.discardOutput = true;
  decoder->setOutputLimit(int64_t(stored.unpackedSize));
  decoder->unpack(stored.unpackVersion, stored.solid);
  // Not for an encrypted entry: with a wrong password its data is noise that starts a PPM block
  // half of the time, and the CRC verdict (wrong password) is the useful one.
  if ((decoder->lastStop() == DecodeStop::ppmUnsupported ||
       decoder->lastStop() == DecodeStop::filterUnsupported) &&
      !stored.encrypted) {
    return false;
  }
  stored.crc = stream.unpackedCrc;
  const uint64_t written = uint64_t(stream.unpackedWritten);
  stored.unpackedLeft = written < stored.unpackedSize ? stored.unpackedSize - written : 0;
  return true;
}

// Walks every block of the archive and of its following volumes, listing or testing.
int walkArchive(const std::vector<std::string>& args, std::FILE* out, bool test) {
  std::string passwordFile;
  std::string archiveName;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-' && archiveName.empty()) {
      return usageError("unknown option " + args[i]);
    } else if (archiveName.empty()) {
      archiveName = args[i];
    } else {
      return usageError("one archive only");
    }
  }
  if (archiveName.empty()) return usageError("no archive given");

  errorReporter().reset();
  auto options = std::make_unique<ExtractionOptions>();
  options->commandLetter = test ? 'T' : 'L';
  {
    // A password given ahead is used for encrypted headers and entries; otherwise it is asked
    // for only when needed.
    Secret given;
    std::string error;
    if (!passwordFile.empty() || std::getenv(passwordVariable) != nullptr) {
      given.text = obtainPassword(passwordFile, false, &error);
      if (given.text.empty()) return usageError(error);
      std::snprintf(options->password, sizeof options->password, "%s", given.text.c_str());
    }
  }

  auto reader = std::make_unique<ArchiveReader>(options.get());
  if (!reader->open(archiveName.c_str(), nullptr, false, false)) {
    reportError(nullptr, loadText(msgCannotOpen), archiveName.c_str());
    return exitOpenError;
  }
  if (!reader->checkArchive(false)) {
    if (reader->isOpen()) {
      reportError(nullptr, "%s is not an archive or is damaged", archiveName.c_str());
      errorReporter().setErrorCode(exitFatal);
    }
    return errorReporter().exitCode() != 0 ? errorReporter().exitCode() : exitFatal;
  }

  WalkTotals totals;
  StoredTest stored;
  PackedStream lzStream;
  std::unique_ptr<LzDecoder> lzDecoder;  // one for the walk, so that solid entries continue
  std::vector<uint8_t> chunk(65536);
  auto printVolume = [&]() {
    ++totals.volumes;
    std::fprintf(out, "Volume %d: %s (archive at offset %" PRIu32 ")\n", totals.volumes,
                 reader->name(), reader->sfxSize);
    const bool ok = reader->mainHeaderCrcOk;
    if (!ok) ++totals.badHeaderCrcs;
    ++totals.blocks;
    std::fprintf(out, "  main header: flags 0x%04X (%s), header CRC %s\n", reader->mainHeader.flags,
                 mainFlagWords(reader->mainHeader).c_str(), ok ? "verified" : "WRONG");
  };
  std::fprintf(out, "Archive: %s\n", archiveName.c_str());
  printVolume();

  for (;;) {
    if (reader->readHeader() == 0) break;
    ++totals.blocks;
    const bool crcOk = reader->lastHeaderCrcOk;
    if (!crcOk) ++totals.badHeaderCrcs;
    const char* crcWord = crcOk ? "verified" : "WRONG";
    const uint8_t type = reader->lastHeaderType;
    if (type == block::typeFile || type == block::typeService) {
      const EntryHeader& e = type == block::typeFile ? reader->fileHeader : reader->subHeader;
      const bool directory = type == block::typeFile && e.isDirectory();
      if (type == block::typeFile && (e.flags & block::entryContinuedFromPrevious) == 0) {
        if (directory) {
          ++totals.folders;
        } else {
          ++totals.files;
        }
      }
      std::fprintf(out, "  %s: %s\n", type == block::typeFile ? (directory ? "folder" : "file") : "service",
                   displayName(e).c_str());
      std::fprintf(out,
                   "    size %" PRIu64 ", packed %" PRIu64 ", method 0x%02X, unpack version %u, host %u,"
                   " attributes 0x%08X\n",
                   e.fullUnpSize, e.fullPackSize, e.method, e.unpackVersion, e.hostSystem, e.attributes);
      std::fprintf(out, "    modified %s, created %s, accessed %s\n", formatTime(e.modificationTime).c_str(),
                   formatTime(e.creationTime).c_str(), formatTime(e.accessTime).c_str());
      std::fprintf(out, "    CRC %08X%s, flags 0x%04X (%s), header CRC %s\n", e.fileCrc,
                   (e.flags & block::entryContinuedInNext) ? " (packed part)" : "", e.flags,
                   entryFlagWords(e.flags).c_str(), crcWord);
      if (type == block::typeService && e.subData.size() > 0) {
        std::fprintf(out, "    sub-block data: %d bytes\n", int(e.subData.size()));
      }

      if (test && type == block::typeFile && !directory) {
        const bool continued = (e.flags & block::entryContinuedFromPrevious) != 0;
        const bool lz = e.method > block::methodStored && e.method <= block::methodStored + 5 &&
                        (e.unpackVersion == 29 || e.unpackVersion == 36);
        if (e.method != block::methodStored && !lz) {
          if (!continued) ++totals.untested;
        } else {
          if (!continued) {
            stored.active = true;
            stored.compressed = lz;
            stored.packed.clear();
            stored.unpackedSize = e.fullUnpSize;
            stored.unpackVersion = e.unpackVersion;
            stored.solid = (e.flags & block::entrySolid) != 0;
            stored.name = displayName(e);
            stored.crc = 0xFFFFFFFF;
            stored.unpackedLeft = e.fullUnpSize;
            stored.encrypted = (e.flags & block::entryEncrypted) != 0;
            if (stored.encrypted) {
              if (e.unpackVersion < block::unpackVersion29) {
                stored.active = false;
                ++totals.untested;
              } else {
                if (options->password[0] == 0 &&
                    !askPassword(options->password, sizeof options->password, stored.name.c_str())) {
                  errorReporter().setErrorCode(exitUserBreak);
                  break;
                }
                prepareCipherTables(stored.cipher);
                setPasswordKey(stored.cipher, options->password,
                               (e.flags & block::entrySalt) ? e.salt : nullptr,
                               e.unpackVersion >= block::unpackVersion36, false, false);
              }
            }
          }
          if (stored.active) {
            reader->seek(reader->nextBlockPos - int64_t(e.fullPackSize));
            uint32_t partCrc = 0xFFFFFFFF;
            uint64_t left = e.fullPackSize;
            while (left > 0) {
              const uint32_t want = uint32_t(std::min<uint64_t>(left, chunk.size()));
              const int64_t got = reader->read(chunk.data(), want);
              if (got <= 0) break;
              partCrc = crc32Update(partCrc, chunk.data(), uint32_t(got));
              if (stored.encrypted) decryptInPlace(stored.cipher, chunk.data(), got);
              if (stored.compressed) {
                stored.packed.insert(stored.packed.end(), chunk.data(), chunk.data() + got);
              } else {
                const uint32_t take = uint32_t(std::min<uint64_t>(stored.unpackedLeft, uint64_t(got)));
                stored.crc = crc32Update(stored.crc, chunk.data(), take);
                stored.unpackedLeft -= take;
              }
              left -= uint64_t(got);
            }
            if (e.flags & block::entryContinuedInNext) {
              if (left != 0 || uint32_t(~partCrc) != e.fileCrc) {
                reportError(nullptr, loadText(msgPackedCrcFailed), stored.name.c_str());
                errorReporter().setErrorCode(exitDataError);
                ++totals.dataErrors;
              }
            } else if (stored.compressed && !decodeLzTest(stored, lzStream, lzDecoder)) {
              stored.active = false;
              std::fprintf(out, "    data not tested (PPM or filter blocks are not supported yet)\n");
              ++totals.untested;
            } else {
              stored.active = false;
              ++totals.tested;
              const bool ok = left == 0 && stored.unpackedLeft == 0 && uint32_t(~stored.crc) == e.fileCrc;
              std::fprintf(out, "    data %s\n", ok ? "OK" : "CRC FAILED");
              if (!ok) {
                reportError(nullptr, loadText(stored.encrypted ? msgEncryptedCrcFailed : msgCrcFailed),
                            stored.name.c_str());
                errorReporter().setErrorCode(exitDataError);
                ++totals.dataErrors;
              }
            }
          }
        }
      }
    } else if (type == block::typeEnd) {
      std::fprintf(out, "  end of archive: flags 0x%04X (%s), header CRC %s\n", reader->endHeader.flags,
                   endFlagWords(reader->endHeader).c_str(), crcWord);
      if ((reader->endHeader.flags & block::endNextVolume) == 0) break;
      if (!reader->nextVolume(nullptr, options->commandLetter)) break;
      printVolume();
      // The first block of the new volume was read by the switch; it is read again here.
      reader->seek(reader->currentBlockPos);
      continue;
    } else {
      std::fprintf(out, "  block type 0x%02X: flags 0x%04X, header CRC %s\n", type, reader->blockHeader.flags,
                   crcWord);
    }
    reader->seekToNextBlock();
  }
  if (stored.active) {
    reportError(nullptr, loadText(msgUnexpectedEnd));
    errorReporter().setErrorCode(exitWarning);
  }

  std::fprintf(out, "%d files, %d folders, %d blocks in %d volume%s; ", totals.files, totals.folders,
               totals.blocks, totals.volumes, totals.volumes == 1 ? "" : "s");
  if (totals.badHeaderCrcs == 0) {
    std::fprintf(out, "all header CRCs verified\n");
  } else {
    std::fprintf(out, "%d header CRCs WRONG\n", totals.badHeaderCrcs);
  }
  if (test) {
    std::fprintf(out, "Data: %d entries tested, %d errors", totals.tested, totals.dataErrors);
    if (totals.untested > 0) {
      std::fprintf(out, "; %d compressed or old-version entries not tested (headers only)",
                   totals.untested);
    }
    std::fprintf(out, "\n");
  }
  return errorReporter().exitCode();
}

}  // namespace

std::string obtainPassword(const std::string& passwordFile, bool confirm, std::string* error) {
  Secret password;
  if (!passwordFile.empty()) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(passwordFile, bytes)) {
      *error = "cannot read the password file " + passwordFile;
      return {};
    }
    password.text.assign(bytes.begin(), bytes.end());
    secureWipe(bytes.data(), bytes.size());
    const size_t lineEnd = password.text.find_first_of("\r\n");
    if (lineEnd != std::string::npos) password.text.resize(lineEnd);
  } else if (const char* value = std::getenv(passwordVariable)) {
    password.text = value;
  } else {
    char first[passwordCapacity] = {};
    char second[passwordCapacity] = {};
    platform::writeText(platform::StandardStream::error, "Enter password: ");
    bool ok = platform::readLine(first, sizeof first, false);
    if (ok && confirm) {
      platform::writeText(platform::StandardStream::error, "Enter password again: ");
      ok = platform::readLine(second, sizeof second, false);
      if (ok && std::strcmp(first, second) != 0) {
        *error = "the passwords differ";
        ok = false;
      }
    }
    if (ok) password.text = first;
    secureWipe(first, sizeof first);
    secureWipe(second, sizeof second);
    if (!ok && error->empty()) *error = "no password given";
  }
  if (password.text.empty()) {
    if (error->empty()) *error = "the password is empty";
    return {};
  }
  if (password.text.size() >= size_t(passwordCapacity)) {
    *error = "the password is longer than 127 characters";
    return {};
  }
  return password.text;
}

int commandList(const std::vector<std::string>& args, std::FILE* out) { return walkArchive(args, out, false); }

int commandTest(const std::vector<std::string>& args, std::FILE* out) { return walkArchive(args, out, true); }

int commandAdd(const std::vector<std::string>& args, std::FILE* out) {
  WriterOptions options;
  options.lzLevel = 3;  // method 0x33 unless -m says otherwise
  std::string passwordFile;
  std::string commentFile;
  std::string archiveName;
  std::vector<std::string> paths;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) return false;
      target = args[++i];
      return true;
    };
    if (!optionsEnded && !a.empty() && a[0] == '-') {
      std::string v;
      if (a == "--") {
        optionsEnded = true;
      } else if (a.size() == 3 && a[0] == '-' && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
        options.lzLevel = a[2] - '0';
      } else if (a == "-s") {
        options.solid = true;
      } else if (a == "-p") {
        options.encryptData = true;
      } else if (a == "-hp") {
        options.encryptHeaders = true;
        options.encryptData = true;
      } else if (a == "-vn") {
        options.oldNumbering = true;
      } else if (a == "--comment-unicode") {
        options.commentUnicode = true;
      } else if (a == "--utf8-names") {
        options.nameForm = NameForm::utf8;
      } else if (a == "-z") {
        if (!value(commentFile)) return usageError("-z needs a file");
      } else if (a == "--password-file") {
        if (!value(passwordFile)) return usageError("--password-file needs a file");
      } else if (a == "-v") {
        if (!value(v) || (options.volumeSize = parseVolumeSize(v)) == 0) {
          return usageError("-v needs a size such as 100k or 2m");
        }
      } else if (a.size() > 2 && a.compare(0, 2, "-v") == 0 && a != "-vn") {
        if ((options.volumeSize = parseVolumeSize(a.substr(2))) == 0) {
          return usageError("-v needs a size such as 100k or 2m");
        }
      } else if (a == "--sfx-offset") {
        if (!value(v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
          return usageError("--sfx-offset needs a number of bytes");
        }
        options.sfxOffset = std::strtoull(v.c_str(), nullptr, 10);
      } else {
        return usageError("unknown option " + a);
      }
      continue;
    }
    if (archiveName.empty()) {
      archiveName = a;
    } else {
      paths.push_back(a);
    }
  }
  if (archiveName.empty()) return usageError("no archive given");
  if (paths.empty()) return usageError("nothing to add");
  if (options.sfxOffset > block::lastMarkerOffset && options.sfxOffset != 0) {
    std::fprintf(stderr, "yelpack: note: an archive behind more than %" PRIu32
                         " bytes is beyond the reach of the marker search\n",
                 block::lastMarkerOffset);
  }

  if (!commentFile.empty()) {
    std::vector<uint8_t> text;
    if (!readWholeFile(commentFile, text)) {
      reportError(nullptr, loadText(msgCannotOpen), commentFile.c_str());
      return exitOpenError;
    }
    if (options.commentUnicode) {
      // The file holds text in the ANSI code page (UTF-8 on Linux); it is stored as UTF-16LE.
      std::string narrowText(text.begin(), text.end());
      const std::u16string wide = widen(narrowText);
      text.clear();
      for (char16_t c : wide) {
        text.push_back(uint8_t(c));
        text.push_back(uint8_t(c >> 8));
      }
    }
    options.comment = std::move(text);
  }

  Secret password;
  if (options.encryptData) {
    std::string error;
    password.text = obtainPassword(passwordFile, true, &error);
    if (password.text.empty()) return usageError(error);
    options.password = password.text;
  }

  std::vector<ScannedEntry> entries;
  std::vector<std::string> warnings;
  for (const std::string& p : paths) scanSource(widen(p), entries, warnings);
  int code = exitSuccess;
  for (const std::string& w : warnings) {
    std::fprintf(stderr, "yelpack: warning: %s\n", w.c_str());
    code = exitWarning;
  }

  int estimate = 1;
  if (options.volumeSize != 0) {
    uint64_t total = options.sfxOffset + 64 + options.comment.size();
    for (const ScannedEntry& e : entries) total += e.size + 64 + e.archiveName.size() * 3;
    estimate = int(std::min<uint64_t>(total / options.volumeSize + 1, 100000));
  }

  ArchiveWriter writer(std::move(options));
  if (!writer.begin(archiveName, estimate)) {
    std::fprintf(stderr, "yelpack: %s\n", writer.error().c_str());
    return exitCreateError;
  }
  std::vector<std::string> ownFiles;
  char fullName[maxPathLength];
  for (const ScannedEntry& e : entries) {
    // Never add the archive being written to itself.
    const std::string diskName = narrow(e.diskPath);
    bool own = false;
    if (platform::fullPathName(diskName.c_str(), fullName, sizeof fullName)) {
      for (const std::string& v : writer.volumeNames()) {
        char volumeFull[maxPathLength];
        if (platform::fullPathName(v.c_str(), volumeFull, sizeof volumeFull) &&
            std::strcmp(volumeFull, fullName) == 0) {
          own = true;
        }
      }
    }
    if (own) continue;

    EntrySource source;
    source.archiveName = e.archiveName;
    source.directory = e.directory;
    source.attributes = e.attributes;
    source.size = e.size;
    if (e.writeTime != 0) fileTimeToRecord(source.modificationTime, e.writeTime);
    platform::FileHandle handle = platform::invalidFileHandle;
    if (!e.directory) {
      handle = platform::openFile(diskName.c_str(), e.diskPath.c_str(), false, true);
      if (handle == platform::invalidFileHandle) {
        reportError(nullptr, loadText(msgCannotOpen), diskName.c_str());
        code = exitWarning;
        continue;
      }
      source.read = [handle](uint8_t* buffer, size_t n) -> int64_t {
        uint32_t done = 0;
        if (!platform::readFile(handle, buffer, uint32_t(std::min<size_t>(n, 1u << 30)), &done)) return -1;
        return done;
      };
    }
    std::fprintf(out, "Adding %s\n", narrow(e.archiveName).c_str());
    const bool ok = writer.add(source);
    if (handle != platform::invalidFileHandle) platform::closeFile(handle);
    if (!ok) {
      std::fprintf(stderr, "yelpack: %s\n", writer.error().c_str());
      return writer.error().compare(0, 11, "write error") == 0 ? exitWriteError : exitFatal;
    }
  }
  if (!writer.finish()) {
    std::fprintf(stderr, "yelpack: %s\n", writer.error().c_str());
    return exitWriteError;
  }
  for (const std::string& w : writer.warnings()) {
    std::fprintf(stderr, "yelpack: warning: %s\n", w.c_str());
    code = exitWarning;
  }
  for (const std::string& v : writer.volumeNames()) std::fprintf(out, "Created %s\n", v.c_str());
  return code;
}

void printUsage(std::FILE* out) {
  std::fputs(
      "yelpack: creates, lists, tests and extracts archives, and builds installers.\n"
      "\n"
      "  yelpack a [options] ARCHIVE PATH...   add files and folders (recursively)\n"
      "  yelpack l [options] ARCHIVE           list every block of the archive and its volumes\n"
      "  yelpack t [options] ARCHIVE           decode every entry and check its CRC, write nothing\n"
      "  yelpack x [options] [-o DIR] ARCHIVE  extract into DIR (default: the current folder)\n"
      "  yelpack sfx MODULE ARCHIVE OUT        build an installer: the module with the archive\n"
      "                                        (volumes are found next to OUT by their names)\n"
      "\n"
      "Options of a:\n"
      "  -m0 .. -m5          store (-m0), or compress from fastest (-m1) to smallest (-m5);\n"
      "                      default -m3\n"
      "  -s                  solid archive\n"
      "  -z FILE             archive comment from FILE\n"
      "  --comment-unicode   store the comment as 16-bit Unicode\n"
      "  -p                  encrypt the entries\n"
      "  -hp                 encrypt the entries and the headers\n"
      "  -v SIZE[k|m]        split into volumes of SIZE bytes (k = 1024, m = 1048576)\n"
      "  -vn                 old volume naming: NAME.yel, NAME.y00, NAME.y01, ...\n"
      "                      (default: NAME.partN.yel)\n"
      "  --utf8-names        store Unicode names in UTF-8 (default: OEM name and compact form)\n"
      "  --sfx-offset N      write N bytes of padding before the archive\n"
      "Options of a, l, t and x:\n"
      "  --password-file FILE  read the password from the first line of FILE\n"
      "Without it the password comes from the environment variable YELPACK_PASSWORD, or is\n"
      "asked for on the terminal. It is never taken from the command line.\n"
      "\n"
      "Exit codes: 0 success, 1 warning, 2 fatal error or wrong usage, 3 data error,\n"
      "5 write error, 6 cannot open, 9 cannot create, 255 user break.\n",
      out);
}

int runYelpack(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stdout);
    return exitFatal;
  }
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "a") return commandAdd(args, stdout);
  if (command == "l") return commandList(args, stdout);
  if (command == "t") return commandTestData(args, stdout);
  if (command == "x") return commandExtract(args, stdout);
  if (command == "sfx") return commandSfx(args, stdout);
  if (command == "-h" || command == "--help" || command == "help") {
    printUsage(stdout);
    return exitSuccess;
  }
  return usageError("unknown command " + command);
}

}  // namespace yel::yelpack
