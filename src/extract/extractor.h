// The extraction driver: reading the archive comment of the module, and the extraction run that
// walks every block of the archive (and of its volumes) and hands each to extractEntry. All output
// names are relative to the current folder, which the caller made the destination.
//
// The command letter of the options chooses the run: 'X' writes every entry (the installer, and
// `yelpack x`), 'T' decodes and checks every entry but writes nothing (`yelpack t`).
#pragma once

#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/extraction_options.h"
#include "platform/platform.h"
#include "unpack/lz_decoder.h"
#include "unpack/packed_stream.h"
#include "util/growable_array.h"
#include "util/sizes.h"

namespace yel {

struct EntryName;

// Told about every file entry whose data was checked, with the entry's name and whether its CRC
// (or, when writing, the whole output) came out right. Optional; `yelpack t` lists with it.
using EntryObserver = void (*)(void* context, const char* name, bool ok);

class Extractor {
 public:
  explicit Extractor(ExtractionOptions& options);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Every archive named in the options, in order; sets exit code 1 when nothing was extracted
  // (unless a password prompt was cancelled).
  void run();
  // One pass over the archive in archiveName / archiveWideName. For the progress, the archive's
  // share of the run is its file and the volumes found next to it when the pass begins; once the
  // pass is over the share counts done, and a pass that reached the last end block shows that.
  void extractArchive();
  // Handles the block that readHeader just read (headerSize 0: none could be read). True: read
  // the next header; false: this archive's pass ends.
  [[nodiscard]] bool extractEntry(ArchiveReader& archive, int headerSize);

  // Makes room for `name` and creates the output file in `output` (or, with no output file, removes
  // the file that takes the name). Asks the replace question for an existing file; a rename answer
  // replaces the name, and the wide name where there is one, with the typed name (made safe
  // again: it stays inside the destination).
  [[nodiscard]] bool openForOutput(DiskFile* output, char* name, WideChar* wideName, uint64_t size,
                     uint32_t dosTime, bool* skippedByUser);
  // Gives the file that would take an existing file's name the first free "name (N).ext" (N from
  // 2), in `name` and, when there is one, `wideName`; false when there is none.
  [[nodiscard]] bool takeNumberedName(char* name, WideChar* wideName);
  // Copies the stored data of the current entry through the stream.
  void copyStored(uint64_t size);

  EntryObserver observer = nullptr;
  void* observerContext = nullptr;

  PackedStream stream;
  LzDecoder decoder;
  uint32_t extractedCount = 0;
  char archiveName[maxPathLength] = {};
  WideChar archiveWideName[maxPathLength] = {};
  char password[passwordCapacity] = {};
  bool lastExtractedOk = false;
  char destName[maxPathLength] = {};
  WideChar destWideName[maxPathLength] = {};
  bool passwordCancelled = false;

 private:
  // Opens and extracts the archive; the bytes of the volumes that follow it, added to the total.
  int64_t passOverArchive(ArchiveReader& archive);
  // The steps of a file entry: its names, the announcement (and the password it needs), where it
  // goes, whether it can be decoded, its output file, and the data.
  [[nodiscard]] bool extractFile(ArchiveReader& archive);
  // Makes the entry's output names from the header (archName ANSI, wideArchName empty without a
  // Unicode name; both safe) and returns whether the masks select it.
  [[nodiscard]] bool entryName(EntryHeader& header, char* archName, WideChar* wideArchName);
  // Shows the entry line and, for an encrypted entry, asks for a password not given yet. False:
  // the run stops (cancelled).
  [[nodiscard]] bool announceEntry(const EntryHeader& header, const EntryName& shownName,
                                   bool discardSolid);
  // destName / destWideName from the entry's names (no wide name: null).
  void setDestination(const char* archName, const WideChar* wideArchName);
  // False, with the message, for a method this extractor does not know.
  [[nodiscard]] bool knownMethod(const EntryHeader& header, const char* archName);
  // Creates the output under destName (once more under a repaired name when the file system
  // refuses it); false when there is no output: skipped by the user or not creatable (reported).
  [[nodiscard]] bool openEntryOutput(const EntryHeader& header, DiskFile& output);
  // Decodes or copies the entry's data into `output` (or nowhere when discarded), checks it and
  // finishes the output file.
  void extractData(ArchiveReader& archive, const EntryHeader& header, const char* archName,
                   DiskFile& output, bool discardSolid, bool discardOutput);
  // Gives the checked output its time, its final name (replacing what stood there) and its
  // attributes; false, with "Cannot create %s" and exit code 9, when it cannot take the name.
  [[nodiscard]] bool finishOutput(const EntryHeader& header, DiskFile& output);
  // Points the stream at the entry's packed data and at `output` (null: the bytes are dropped).
  void prepareStream(ArchiveReader& archive, const EntryHeader& header, DiskFile* output,
                     bool skipCrc);
  // Runs the copy or the decoder over the entry.
  void unpackData(const EntryHeader& header);
  // The verdict on the decoded data (a missing volume, a CRC mismatch or fewer bytes than
  // declared), with its message and exit code.
  [[nodiscard]] bool dataChecksOut(const EntryHeader& header, const char* archName);
  void extractFolder(const EntryHeader& header);
  bool selected(const char* name);
  bool testing() const;

  ExtractionOptions& options_;
  GrowableArray<uint8_t> copyBuffer_;
};

// A name can be taken by the short (8.3) alias of another file: moves that file's alias out of
// the way so that `name` is free. False when there was no such clash or it could not be fixed.
[[nodiscard]] bool fixShortNameClash(const char* name, const WideChar* wideName);

// Reads the archive comment of the archive in `modulePath` into RunState's commentText and
// commentLength (both left empty without a comment). True when a comment was read.
bool readArchiveComment(const char* modulePath);

// The extraction run of the installer: every entry of the archive in `modulePath` (and of its
// volumes) into the current folder. The exit code is left in the ErrorReporter.
void extractAll(const char* modulePath);

// The same run with options prepared by the caller (archive names, masks, password, command
// letter). Returns the number of files and folders extracted or tested.
uint32_t runExtraction(ExtractionOptions& options, EntryObserver observer = nullptr,
                       void* observerContext = nullptr);

}  // namespace yel
