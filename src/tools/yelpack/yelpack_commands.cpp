// yelpack's commands (see header).
#include "tools/yelpack/yelpack_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/source_scan.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/interaction.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "tools/yelpack/yelpack_extract.h"
#include "tools/yelpack/yelpack_help.h"
#include "tools/yelpack/yelpack_listing.h"
#include "tools/yelpack/yelpack_parallel.h"
#include "tools/yelpack/yelpack_progress.h"
#include "tools/yelpack/yelpack_support.h"
#include "util/charset.h"
#include "util/secure_wipe.h"
#include "util/time_record.h"
#include "util/wildcard.h"

namespace yel::yelpack {

using namespace yel::pack;  // the writer library

namespace {

// ---- yelpack l -----------------------------------------------------------------------------------

std::string formatTime(const TimeRecord& r) {
  // A record whose year is 0 carries no time, so it prints as a single dash; the listing shows
  // absent creation or access times this way.
  if (r.year == 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour,
                r.minute, r.second);
  std::string s = text;
  // A nonzero remainder is appended as seven zero-padded digits after a dot, so a remainder of 15
  // adds ".0000015" to the seconds.
  if (r.remainder != 0) {
    std::snprintf(text, sizeof text, ".%07d", r.remainder);
    s += text;
  }
  return s;
}

// The first word goes in bare and each later one after ", ", so the words come out in the order
// they were added.
void addWord(std::string& words, const char* word) {
  if (!words.empty()) words += ", ";
  words += word;
}

// The words follow the fixed order of the tests below, and the result is "none" when no known flag
// is set.
std::string mainFlagWords(const MainHeader& h) {
  std::string w;
  if (h.flags & block::mainVolume) addWord(w, "volume");
  if (h.flags & block::mainFirstVolume) addWord(w, "first volume");
  if (h.flags & block::mainNewNumbering) addWord(w, "new numbering");
  if (h.flags & block::mainSolid) addWord(w, "solid");
  if (h.flags & block::mainOldComment) addWord(w, "old comment");
  if (h.flags & block::mainEncryptedHeaders) addWord(w, "encrypted headers");
  // The version number joins the words only when its flag is set, as in "encryption version 3".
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
  // The directory state is tested through isDirectoryFlags, not through a single bit like the
  // other words.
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

// The entry's name for display: the Unicode form when there is one, else the OEM name; control
// characters made visible.
std::string displayName(const EntryHeader& e) {
  // A nonempty wide name wins: it is converted to UTF-8 before it is made visible.
  if (e.wideName[0] != 0) {
    return visibleName(nativeForm(toUtf8(std::u16string(e.wideName))), true);
  }
  char ansi[entryNameCapacity];
  // The OEM name is converted to the ANSI code page into a buffer of the entry name's capacity
  // before display.
  oemToAnsi(e.name, ansi, sizeof ansi);
  return visibleName(nativeForm(ansi));
}

// Counters for the summary line; the main header of each volume counts as one block, like every
// block the walk reads.
struct ListingTotals {
  int files = 0;
  int folders = 0;
  int blocks = 0;
  int badHeaderCrcs = 0;
  int volumes = 0;
};

// The listing of every block of an open archive and of the volumes that follow it.
class Lister {
 public:
  // The lister keeps a reference to the reader, so the reader must outlive it; it prints to `out`
  // and passes the command letter on when switching volumes.
  Lister(ArchiveReader& reader, char commandLetter, std::FILE* out)
      : reader_(reader), commandLetter_(commandLetter), out_(out) {}

  void run(const std::string& archiveName) {
    std::fprintf(out_, "Archive: %s\n", archiveName.c_str());
    printVolume();
    // The walk runs until readHeader returns 0; every block read counts, and each one with a wrong
    // header CRC is counted separately.
    while (reader_.readHeader() != 0) {
      ++totals_.blocks;
      if (!reader_.lastHeaderCrcOk) ++totals_.badHeaderCrcs;
      const char* crcWord = reader_.lastHeaderCrcOk ? "verified" : "WRONG";
      const uint8_t type = reader_.lastHeaderType;
      if (type == block::typeFile || type == block::typeService) {
        printEntry(type, crcWord);
      } else if (type == block::typeEnd) {
        // A false answer means no further volume follows or it could not be opened, and the walk
        // ends with the totals.
        if (!followEnd(crcWord)) break;
        // The first block of the new volume was read by the switch; it is read again here.
        reader_.seek(reader_.currentBlockPos);
        // Continue skips seekToNextBlock, so the block at the start of the new volume is read
        // again by the loop's own readHeader.
        continue;
      } else {
        std::fprintf(out_, "  block type 0x%02X: flags 0x%04X, header CRC %s\n", type,
                     reader_.blockHeader.flags, crcWord);
      }
      // This moves past the block's header and data to the next block, whatever the block's type
      // was.
      reader_.seekToNextBlock();
    }
    printTotals();
  }

 private:
  // Called once for the first volume and once for each volume that followEnd switches to; sfxSize
  // is the offset where the archive starts inside the file.
  void printVolume() {
    ++totals_.volumes;
    std::fprintf(out_, "Volume %d: %s (archive at offset %" PRIu32 ")\n", totals_.volumes,
                 reader_.name(), reader_.sfxSize);
    const bool ok = reader_.mainHeaderCrcOk;
    if (!ok) ++totals_.badHeaderCrcs;
    ++totals_.blocks;
    std::fprintf(out_, "  main header: flags 0x%04X (%s), header CRC %s\n", reader_.mainHeader.flags,
                 mainFlagWords(reader_.mainHeader).c_str(), ok ? "verified" : "WRONG");
  }

  void printEntry(uint8_t type, const char* crcWord) {
    // Service blocks carry their fields in subHeader, file blocks in fileHeader; both are printed
    // the same way.
    const EntryHeader& e = type == block::typeFile ? reader_.fileHeader : reader_.subHeader;
    const bool directory = type == block::typeFile && e.isDirectory();
    // Only file blocks are counted, and a part continued from a previous volume is not counted
    // again, so a file split over three volumes counts as one file.
    if (type == block::typeFile && (e.flags & block::entryContinuedFromPrevious) == 0) {
      ++(directory ? totals_.folders : totals_.files);
    }
    std::fprintf(out_, "  %s: %s\n",
                 type == block::typeFile ? (directory ? "folder" : "file") : "service",
                 displayName(e).c_str());
    std::fprintf(out_,
                 "    size %" PRIu64 ", packed %" PRIu64 ", method 0x%02X, unpack version %u, host %u,"
                 " attributes 0x%08X\n",
                 e.fullUnpSize, e.fullPackSize, e.method, e.unpackVersion, e.hostSystem, e.attributes);
    std::fprintf(out_, "    modified %s, created %s, accessed %s\n",
                 formatTime(e.modificationTime).c_str(), formatTime(e.creationTime).c_str(),
                 formatTime(e.accessTime).c_str());
    // For an entry continued in the next volume, the line marks the CRC as that of the packed
    // part.
    std::fprintf(out_, "    CRC %08X%s, flags 0x%04X (%s), header CRC %s\n", e.fileCrc,
                 (e.flags & block::entryContinuedInNext) ? " (packed part)" : "", e.flags,
                 entryFlagWords(e.flags).c_str(), crcWord);
    if (type == block::typeService && e.subData.size() > 0) {
      std::fprintf(out_, "    sub-block data: %d bytes\n", int(e.subData.size()));
    }
  }

  // Lists the end block and moves on to the next volume when one follows; false when the walk ends.
  bool followEnd(const char* crcWord) {
    std::fprintf(out_, "  end of archive: flags 0x%04X (%s), header CRC %s\n",
                 reader_.endHeader.flags, endFlagWords(reader_.endHeader).c_str(), crcWord);
    // An end block without the next-volume flag ends the walk here.
    if ((reader_.endHeader.flags & block::endNextVolume) == 0) return false;
    // nextVolume gets no name, only the command letter; when it fails, the walk ends.
    if (!reader_.nextVolume(nullptr, commandLetter_)) return false;
    printVolume();
    return true;
  }

  void printTotals() {
    std::fprintf(out_, "%d files, %d folders, %d blocks in %d volume%s; ", totals_.files,
                 totals_.folders, totals_.blocks, totals_.volumes, totals_.volumes == 1 ? "" : "s");
    if (totals_.badHeaderCrcs == 0) {
      std::fprintf(out_, "all header CRCs verified\n");
    } else {
      std::fprintf(out_, "%d header CRCs WRONG\n", totals_.badHeaderCrcs);
    }
  }

  ArchiveReader& reader_;
  const char commandLetter_;
  std::FILE* out_;
  ListingTotals totals_;
};

// Opens the archive for the listing: exitSuccess, or the exit code that ends the command.
int openForListing(ArchiveReader& reader, const std::string& archiveName) {
  // Any exit code other than exitSuccess from opening the file ends the command unchanged.
  const int opened = openArchiveFile(reader, archiveName);
  if (opened != exitSuccess) return opened;
  // checkArchive(false) answering true means the archive headers were read and the listing can
  // start.
  if (reader.checkArchive(false)) return exitSuccess;
  // A wrong password for encrypted headers has been reported and has closed the archive.
  if (reader.isOpen()) reportNotAnArchive(archiveName);
  // The reporter's exit code is passed on when it has one; exitFatal is used otherwise.
  return errorReporter().exitCode() != 0 ? errorReporter().exitCode() : exitFatal;
}

// ---- yelpack a -----------------------------------------------------------------------------------

struct AddArguments {
  // These are the options handed to the writer; the destructor below wipes their password on every
  // return path.
  WriterOptions options;
  std::string passwordFile;
  std::string commentFile;
  std::string archive;
  std::vector<std::string> paths;
  std::vector<std::string> excludeMasks;  // -x: entries left out (by path, or by name anywhere)
  bool relativePaths = false;             // -ep1: names relative to each path given
  unsigned threads = defaultPackThreads();  // -mt: threads packing the entries of a non-solid archive
  // Whatever way the command ends, no password stays behind (the writer, once it has the
  // options, wipes its own).
  ~AddArguments() { wipeString(options.password); }
};

// The value of -mc[ORDER][:MEM]: PPM of that order (default 6) with MEM MiB of model memory
// (default: the level's).
bool parsePpmOption(const std::string& value, WriterOptions& options) {
  // The digits must be one to three decimals inside the range; for example "-mc8:64" yields order
  // 8 and 64 MiB, while "-mc" alone yields order 6 and memory 0.
  auto number = [](const std::string& digits, uint32_t low, uint32_t high, uint32_t* out) {
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *out = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    return *out >= low && *out <= high;
  };
  const size_t colon = value.find(':');
  const std::string orderText = value.substr(0, colon);
  uint32_t order = 6, memory = 0;
  // An empty order keeps 6, so "-mc:32" sets only the memory; an order outside 2 to 64 fails.
  if (!orderText.empty() && !number(orderText, 2, 64, &order)) return false;
  if (colon != std::string::npos && !number(value.substr(colon + 1), 1, 256, &memory)) {
    return false;
  }
  options.ppmOrder = static_cast<int>(order);
  options.ppmMemoryMiB = memory;
  return true;
}

// Takes the option at args[i] (and its value, moving i past it); an empty string, or the complaint.
std::string parseAddOption(const std::vector<std::string>& args, size_t& i, AddArguments& parsed) {
  // The caller passes only arguments starting with '-'; `value` takes the next argument and moves
  // i past it, failing at the end of the list.
  const std::string& a = args[i];
  WriterOptions& options = parsed.options;
  auto value = [&](std::string& target) {
    if (i + 1 >= args.size()) return false;
    target = args[++i];
    return true;
  };
  std::string v;
  // "-m0" to "-m5" set the LZ level; the size check keeps longer options such as "-mc" or "-mt"
  // out of this branch.
  if (a.size() == 3 && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
    options.lzLevel = a[2] - '0';
  } else if (a == "-mf-") {
    options.filters = false;
  } else if (a == "-mf") {
    options.filters = true;
  } else if (a.compare(0, 3, "-mc") == 0) {
    if (!parsePpmOption(a.substr(3), options)) {
      return "-mc needs an order of 2 to 64 and a memory of 1 to 256 (MiB), as -mc8:64";
    }
  } else if (a.compare(0, 3, "-mt") == 0) {
    // The thread count may be attached ("-mt4") or follow as the next argument ("-mt 4"); with
    // neither, v stays empty and the complaint below follows.
    v = a.substr(3);
    if (v.empty() && !value(v)) v.clear();
    // The count must be one to three digits from 1 to 256, so "-mt0" and "-mt1000" are both
    // rejected.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoul(v.c_str(), nullptr, 10) < 1 || std::strtoul(v.c_str(), nullptr, 10) > 256) {
      return "-mt needs a number of threads from 1 to 256, as -mt 2";
    }
    parsed.threads = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
  } else if (a == "-x") {
    if (!value(v) || v.empty()) return "-x needs a mask";
    // Slashes become backslashes, the separator the scanned archive names use, so "a/b" matches
    // like "a\\b".
    std::replace(v.begin(), v.end(), '/', '\\');
    parsed.excludeMasks.push_back(v);
  } else if (a == "-ep1") {
    parsed.relativePaths = true;
  } else if (a == "-s") {
    options.solid = true;
  } else if (a == "-p") {
    options.encryptData = true;
  } else if (a == "-hp") {
    // Encrypting the headers also turns on encryption of the data.
    options.encryptHeaders = true;
    options.encryptData = true;
  } else if (a == "-vn") {
    options.oldNumbering = true;
  } else if (a == "--comment-unicode") {
    options.commentUnicode = true;
  } else if (a == "--utf8-names") {
    options.nameForm = NameForm::utf8;
  } else if (a == "-z") {
    if (!value(parsed.commentFile)) return "-z needs a file";
  } else if (a == "--password-file") {
    if (!value(parsed.passwordFile)) return "--password-file needs a file";
  } else if (a == "-v") {
    // A separate size follows "-v"; parseVolumeSize returning 0 counts as an invalid size.
    if (!value(v) || (options.volumeSize = parseVolumeSize(v)) == 0) {
      return "-v needs a size such as 100k or 2m";
    }
  } else if (a.size() > 2 && a.compare(0, 2, "-v") == 0) {
    if ((options.volumeSize = parseVolumeSize(a.substr(2))) == 0) {
      return "-v needs a size such as 100k or 2m";
    }
  } else if (a == "--sfx-offset") {
    // The offset must consist only of decimal digits; strtoull then reads it in base 10.
    if (!value(v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
      return "--sfx-offset needs a number of bytes";
    }
    options.sfxOffset = std::strtoull(v.c_str(), nullptr, 10);
  } else {
    return "unknown option " + shownArgument(a);
  }
  return "";
}

// Parses [options] ARCHIVE PATH...; an empty string when all is well, else the complaint.
std::string parseAddArguments(const std::vector<std::string>& args, AddArguments& parsed) {
  // Level 3 is the default, so a command without -m packs with method 0x33.
  parsed.options.lzLevel = 3;  // method 0x33 unless -m says otherwise
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options and names may be mixed; after "--" every argument is a name, even one starting with
    // '-'.
    if (!optionsEnded && !a.empty() && a[0] == '-') {
      if (a == "--") {
        optionsEnded = true;
        continue;
      }
      std::string complaint = parseAddOption(args, i, parsed);
      if (!complaint.empty()) return complaint;
    } else if (parsed.archive.empty()) {
      parsed.archive = a;
    } else {
      parsed.paths.push_back(a);
    }
  }
  if (parsed.archive.empty()) return "no archive given";
  if (parsed.paths.empty()) return "nothing to add";
  return "";
}

// The comment file's bytes as the archive stores them: as they are, or as UTF-16LE when `unicode`
// (the file holds text in the ANSI code page, UTF-8 on Linux). False when it cannot be read.
bool loadComment(const std::string& commentFile, bool unicode, std::vector<uint8_t>& comment) {
  // With `unicode` the text is widened and stored two bytes per unit, low byte first, so 'A'
  // (0x0041) becomes 0x41, 0x00.
  std::vector<uint8_t> text;
  if (!readWholeFile(commentFile, text)) return false;
  if (unicode) {
    const std::u16string wide = widen(std::string(text.begin(), text.end()));
    text.clear();
    for (char16_t c : wide) {
      text.push_back(uint8_t(c));
      text.push_back(uint8_t(c >> 8));
    }
  }
  comment = std::move(text);
  return true;
}

// How many volumes the entries will take, for the width of the volume numbers.
int estimateVolumes(const WriterOptions& options, const std::vector<ScannedEntry>& entries) {
  // Without a volume size, everything goes into a single volume.
  if (options.volumeSize == 0) return 1;
  // The estimate adds 64 bytes per header and three bytes per name unit; with 100000-byte volumes
  // and 250000 bytes in total, it comes to 3 volumes, capped at 100000.
  uint64_t total = options.sfxOffset + 64 + options.comment.size();
  for (const ScannedEntry& e : entries) total += e.size + 64 + e.archiveName.size() * 3;
  return int(std::min<uint64_t>(total / options.volumeSize + 1, 100000));
}

// True when `diskName` is one of the volumes being written (an archive never takes itself in).
bool isOwnVolume(const ArchiveWriter& writer, const std::string& diskName) {
  // The names are compared as full path names; a name that cannot be resolved is never taken for a
  // volume.
  char fullName[maxPathLength];
  if (!platform::fullPathName(diskName.c_str(), fullName, sizeof fullName)) return false;
  bool own = false;
  for (const std::string& v : writer.volumeNames()) {
    char volumeFull[maxPathLength];
    if (platform::fullPathName(v.c_str(), volumeFull, sizeof volumeFull) &&
        std::strcmp(volumeFull, fullName) == 0) {
      own = true;
    }
  }
  return own;
}

// Adds one scanned entry: exitSuccess (added, or the archive itself and left out), exitWarning
// (the file cannot be opened and is left out), or the exit code that ends the command.
int addScanned(ArchiveWriter& writer, const ScannedEntry& e, PreparedEntry* prepared,
               AddProgress& progress, std::FILE* out) {
  // An entry naming one of the volumes being written is dropped quietly with exitSuccess, so
  // adding the archive's own folder does not pack the archive into itself.
  const std::string diskName = narrow(e.diskPath);
  if (isOwnVolume(writer, diskName)) return exitSuccess;

  EntrySource source;
  source.archiveName = e.archiveName;
  source.directory = e.directory;
  source.attributes = e.attributes;
  source.size = e.size;
  // A write time of 0 leaves the modification time as the source's default.
  if (e.writeTime != 0) fileTimeToRecord(source.modificationTime, e.writeTime);
  platform::FileHandle handle = platform::invalidFileHandle;
  if (!e.directory) {
    handle = platform::openFile(diskName.c_str(), e.diskPath.c_str(), false, true);
    if (handle == platform::invalidFileHandle) {
      reportError(nullptr, loadText(msgCannotOpen), diskName.c_str());
      return exitWarning;
    }
    // The position is shared by the read and rewind callbacks, so a rewind also restarts the
    // progress reported for the entry.
    auto position = std::make_shared<uint64_t>(0);
    source.read = [handle, position, &progress](uint8_t* buffer, size_t n) -> int64_t {
      uint32_t done = 0;
      // A single read asks for at most 1 GiB, so the count fits the 32-bit size that readFile
      // takes; a failed read returns -1.
      const uint32_t want = uint32_t(std::min<size_t>(n, 1u << 30));
      if (!platform::readFile(handle, buffer, want, &done)) return -1;
      *position += done;
      progress.entryAt(*position);
      return done;
    };
    source.rewind = [handle, position]() {
      *position = 0;
      return platform::seekFile(handle, 0, platform::SeekOrigin::start, nullptr);
    };
  }
  // The progress line is cleared before the "Adding" line, so the two do not mix on the terminal.
  progress.clear();
  std::fprintf(out, "Adding %s\n", visibleName(nativeForm(narrow(e.archiveName))).c_str());
  std::fflush(out);
  const bool ok = writer.add(source, prepared);
  // The entry's bytes are counted as done whether or not the add succeeded; directories count as 0
  // bytes.
  progress.entryDone(e.directory ? 0 : e.size);
  // The handle is closed after the writer has finished with this entry, whether the add succeeded
  // or failed.
  if (handle != platform::invalidFileHandle) platform::closeFile(handle);
  if (ok) return exitSuccess;
  std::fprintf(stderr, "yelpack: %s\n", visibleName(writer.error()).c_str());
  // A writer error starting with "write error" (11 characters) ends with exitWriteError; any other
  // error ends with exitFatal.
  return writer.error().compare(0, 11, "write error") == 0 ? exitWriteError : exitFatal;
}

// Whether the scanned entry is left out by a mask of -x.
bool excluded(const std::vector<std::string>& masks, const ScannedEntry& e) {
  // Each mask is tried against the entry's name, both as a full path and as a bare name, and the
  // first match excludes the entry.
  const std::string name = narrow(e.archiveName);
  for (const std::string& mask : masks) {
    if (matchEntryPathOrName(mask.c_str(), name.c_str())) return true;
  }
  return false;
}

// The entries of each path given, as the options choose them: without those -x leaves out, and
// with -ep1 named relative to the path given (the folder itself is then no entry).
void scanPaths(const AddArguments& parsed, std::vector<ScannedEntry>& entries,
               std::vector<std::string>& warnings) {
  for (const std::string& p : parsed.paths) {
    // `first` marks where this path's entries begin, so the renaming and filtering below touch
    // only them.
    const size_t first = entries.size();
    scanSource(widen(p), entries, warnings);
    if (parsed.relativePaths && first < entries.size()) {
      // With -ep1, the first entry scanned is the path itself; its name is the prefix that gets
      // stripped.
      const std::u16string given = entries[first].archiveName;
      const bool folder = entries[first].directory;
      for (size_t i = first; i < entries.size(); ++i) {
        std::u16string& name = entries[i].archiveName;
        if (folder) {
          // For a folder "docs", "docs\\a\\b.txt" becomes "a\\b.txt", and the folder's own name
          // becomes empty, which drops it below.
          name = name.size() > given.size() ? name.substr(given.size() + 1) : std::u16string();
        } else {
          // A single file given keeps only its last name component.
          const size_t slash = name.find_last_of(u'\\');
          if (slash != std::u16string::npos) name = name.substr(slash + 1);
        }
      }
    }
    // A folder left out takes everything below it along (the scan lists a folder before it).
    std::vector<std::u16string> leftOutFolders;
    auto belowLeftOut = [&](const std::u16string& name) {
      for (const std::u16string& f : leftOutFolders) {
        // The check requires a backslash right after the folder name, so "docs2\\x" does not count
        // as below "docs".
        const bool below = name.size() > f.size() && name[f.size()] == u'\\';
        if (below && name.compare(0, f.size(), f) == 0) return true;
      }
      return false;
    };
    size_t kept = first;
    for (size_t i = first; i < entries.size(); ++i) {
      // Empty names (a folder given under -ep1) and anything below an excluded folder are dropped
      // before the masks are tried.
      if (entries[i].archiveName.empty() || belowLeftOut(entries[i].archiveName)) continue;
      if (excluded(parsed.excludeMasks, entries[i])) {
        if (entries[i].directory) leftOutFolders.push_back(entries[i].archiveName);
        continue;
      }
      // Kept entries move down in place, so the scan order stays the same; the resize cuts off the
      // rest.
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.resize(kept);
  }
}

// Prints the warnings; exitWarning when there were any.
int printWarnings(const std::vector<std::string>& warnings) {
  // Warnings go to standard error; the result only tells whether there were any.
  for (const std::string& w : warnings) std::fprintf(stderr, "yelpack: warning: %s\n", w.c_str());
  return warnings.empty() ? exitSuccess : exitWarning;
}

}  // namespace

int commandList(const std::vector<std::string>& args, std::FILE* out) {
  ArchiveArguments parsed;
  const std::string complaint = parseArchiveArguments(args, ArchiveCommand::list, parsed);
  if (!complaint.empty()) return usageError(complaint);
  // The verbose walk and the JSON output are separate printers, so both cannot be asked for at
  // once.
  if (parsed.verbose && parsed.json) return usageError("-v and --json exclude each other");

  // The reporter is reset first, so the exit code returned below reflects only this command.
  errorReporter().reset();
  auto options = std::make_unique<ExtractionOptions>();
  options->commandLetter = 'L';
  // A password given ahead is used for encrypted headers; otherwise it is asked for when needed.
  std::string error;
  if (!takeGivenPassword(parsed.passwordFile, options->password, sizeof options->password, &error)) {
    return usageError(error);
  }
  // The reader keeps a pointer to the options; since `options` is declared first, it is destroyed
  // after the reader.
  auto reader = std::make_unique<ArchiveReader>(options.get());
  const int openCode = openForListing(*reader, parsed.archive);
  if (openCode != exitSuccess) return openCode;
  // -v (and "lt") prints every block with its header CRC; otherwise the entries are collected
  // first and printed as a table or as JSON.
  if (parsed.verbose) {
    Lister(*reader, options->commandLetter, out).run(parsed.archive);
    return errorReporter().exitCode();
  }
  ArchiveListing listing;
  listing.archive = parsed.archive;
  collectListing(*reader, options->commandLetter, listing);
  if (parsed.json) {
    printListingJson(listing, false, out);
  } else {
    printListingTable(listing, out);
  }
  return errorReporter().exitCode();
}

int commandAdd(const std::vector<std::string>& args, std::FILE* out) {
  AddArguments parsed;
  const std::string complaint = parseAddArguments(args, parsed);
  if (!complaint.empty()) return usageError(complaint);
  WriterOptions& options = parsed.options;
  // An offset past lastMarkerOffset is only noted; the archive is still written.
  if (options.sfxOffset > block::lastMarkerOffset && options.sfxOffset != 0) {
    std::fprintf(stderr, "yelpack: note: an archive behind more than %" PRIu32
                         " bytes is beyond the reach of the marker search\n",
                 block::lastMarkerOffset);
  }
  // The comment is read before any password is asked for, so an unreadable comment file ends the
  // command with exitOpenError first.
  if (!parsed.commentFile.empty() &&
      !loadComment(parsed.commentFile, options.commentUnicode, options.comment)) {
    reportError(nullptr, loadText(msgCannotOpen), parsed.commentFile.c_str());
    return exitOpenError;
  }
  if (options.encryptData) {
    char password[passwordCapacity];
    std::string error;
    // The password comes from the file given or from the user; failing to get it ends the command
    // as a usage error.
    if (!obtainPassword(parsed.passwordFile, true, password, sizeof password, &error)) {
      return usageError(error);
    }
    // On the heap from the start, so that the moves into the writer hand the text over instead of
    // copying it; the writer wipes it.
    options.password.reserve(passwordCapacity);
    options.password.assign(password);
    // The stack copy is wiped at once, leaving the heap string as the only copy.
    secureWipe(password, sizeof password);
  }

  std::vector<ScannedEntry> entries;
  std::vector<std::string> warnings;
  scanPaths(parsed, entries, warnings);
  // Scan warnings make exitWarning the starting exit code, even if every add then succeeds.
  int code = printWarnings(warnings);
  uint64_t totalBytes = 0;
  for (const ScannedEntry& e : entries) totalBytes += e.size;
  AddProgress progress(platform::isTerminal(platform::StandardStream::error), totalBytes, stderr);

  const int estimate = estimateVolumes(options, entries);
  AheadPacker ahead(options, entries, parsed.threads);
  ArchiveWriter writer(std::move(options));
  if (!writer.begin(parsed.archive, estimate)) {
    std::fprintf(stderr, "yelpack: %s\n", visibleName(writer.error()).c_str());
    return exitCreateError;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    // take(i) hands over whatever the ahead packer prepared for entry i, which addScanned passes
    // on to the writer.
    const int added = addScanned(writer, entries[i], ahead.take(i), progress, out);
    // An entry that cannot be opened only lowers the result to a warning; any other failure
    // returns at once, without finish.
    if (added == exitWarning) {
      code = exitWarning;
    } else if (added != exitSuccess) {
      return added;
    }
  }
  progress.clear();
  // Only finish completes the archive, and its failure counts as a write error.
  if (!writer.finish()) {
    std::fprintf(stderr, "yelpack: %s\n", visibleName(writer.error()).c_str());
    return exitWriteError;
  }
  if (printWarnings(writer.warnings()) == exitWarning) code = exitWarning;
  // The names of all volumes written are printed after the writer's warnings.
  for (const std::string& v : writer.volumeNames()) std::fprintf(out, "Created %s\n", v.c_str());
  return code;
}

int runYelpack(int argc, char** argv) {
  // Without a command, the usage text is printed and the exit code is exitFatal.
  if (argc < 2) {
    printUsage(stdout);
    return exitFatal;
  }
  const std::string command = argv[1];
  // The command's own arguments are everything after argv[1].
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "a") return commandAdd(args, stdout);
  if (command == "l") return commandList(args, stdout);
  if (command == "lt") {
    // "lt" is "l" with "-v" put in front of the other arguments.
    args.insert(args.begin(), "-v");
    return commandList(args, stdout);
  }
  if (command == "t") return commandTestData(args, stdout);
  if (command == "x") return commandExtract(args, stdout);
  if (command == "sfx") return commandSfx(args, stdout);
  if (command == "--version") {
    printVersion(stdout);
    return exitSuccess;
  }
  // "help" followed by one known command prints that command's help; any other arguments are a
  // usage error.
  if (command == "help" && !args.empty()) {
    if (args.size() == 1 && printCommandHelp(args[0], stdout)) return exitSuccess;
    return usageError("no help on " + shownArgument(args[0]) + "; the commands: a l t x sfx");
  }
  if (command == "-h" || command == "--help" || command == "help") {
    printUsage(stdout);
    return exitSuccess;
  }
  // Any other word is an unknown command, reported through usageError.
  return usageError("unknown command " + shownArgument(command));
}

}  // namespace yel::yelpack
