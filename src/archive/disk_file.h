// The file layer: every file the program reads or writes goes through a DiskFile, which keeps the
// names, picks the wide or the ANSI system call, reports failures through the ErrorReporter in the
// program's own words, and registers itself while open so that a fatal error can close every file
// and delete half-written output (`closeAll`). Also the few name-based operations that extraction
// and the script need: folder paths, attributes, deletion, times by name, full path.
//
// Names: `name` is ANSI, `wideName` UTF-16 and empty when the file was opened by ANSI name only.
// Both hold at most maxPathLength - 1 characters; a longer name is refused (the open fails with
// "file name too long") rather than cut, because a cut name would be another file, and deleting
// it on abandon would hit the wrong one.
//
// Extraction output is written under a temporary name beside its final one (`createTemporary`)
// and takes the final name only once it is complete and checked (`commit`): until then the name
// holds what it held before (nothing, or the user's file that the entry is to replace), and
// every way out short of commit (abandon, destruction, closeAll at a fatal end or a stop
// request) deletes the temporary file. So no half-written file ever stands under a real name.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "util/sizes.h"

namespace yel {

struct TimeRecord;

// How a name-based operation reaches its name. `anywhere`: as the system resolves it, links
// followed (the user's own paths: archives, a folder given on the command line). `inDestination`:
// the name is relative to the destination (the current folder) and is reached without following
// any link beneath it, a link at the name itself included (the platform's "Beneath" calls). All
// that extraction creates, replaces, deletes or changes goes this way.
enum class Reach : uint8_t { anywhere, inDestination };

class DiskFile {
 public:
  DiskFile();
  // An output file still open is abandoned (deleted), any other open file closed.
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file for reading (and writing with `update`), sharing reads (and writes
  // with `shareWrite`). Failure returns false and reports nothing.
  [[nodiscard]] bool open(const char* name, const WideChar* wideName = nullptr, bool update = false,
            bool shareWrite = false);
  // `open` for reading; a failure shows "Cannot open %s" (no exit code).
  [[nodiscard]] bool openOrReport(const char* name, const WideChar* wideName = nullptr);
  // Creates or truncates an output file (read and write access, reads shared). The file keeps
  // `reach` for what it does by name later (abandon, setAttributes).
  [[nodiscard]] bool create(const char* name, const WideChar* wideName = nullptr,
                            Reach reach = Reach::anywhere);
  // `create`; a failure sets exit code 9 and shows "Cannot create %s".
  [[nodiscard]] bool createOrReport(const char* name, const WideChar* wideName = nullptr,
                                    Reach reach = Reach::anywhere);
  // Creates a new output file beneath the destination under a temporary name in the folder of
  // `name`: the name part hidden behind a dot, with ".yeltmp" and a number after it when that
  // is taken (".yeltmp" and the number alone when the system refuses the longer name part).
  // Nothing that stands there is opened or replaced. `name` is what commit gives the file;
  // until then name() is the temporary name, and the messages of write errors show `name`.
  [[nodiscard]] bool createTemporary(const char* name, const WideChar* wideName = nullptr);
  // Closes a file made by createTemporary and renames it to its final name, replacing what stands
  // there (a link only as itself, see platform::renameBeneath); name() is the final name then.
  // False when that fails: the temporary file is deleted (a failed close is still fatal while
  // reportErrors is set). For any other file the same as close.
  [[nodiscard]] bool commit();

  // Closes the handle (true when nothing was open). A failed close is fatal while reportErrors
  // is set. Every call is counted in closeCount.
  bool close();
  // Closes if open, then deletes the file by its names; the success of the deletion.
  bool abandon();

  // Writes the whole block with one system call. On failure (with reportErrors) asks whether to
  // retry; Cancel is fatal (exit code 5); a retry rewrites the whole block at the same place.
  // Size 0 does nothing. Returns the count written.
  uint32_t write(const void* data, uint32_t size);
  // Reads until `size` bytes are in or the file ends: the count read (less than `size` only at
  // the end of the file), or -1 on failure without reportErrors; with it, a failure is fatal (exit
  // code 2). A failure after some bytes came returns those; the next read meets it again.
  [[nodiscard]] int64_t read(void* buffer, uint32_t size);
  // One byte; 0 when nothing could be read.
  uint8_t readByte();
  // Moves the position; succeeds without effect when the file is not open. A negative offset from
  // the current position or the end is made absolute first. Failure is fatal with reportErrors.
  bool seek(int64_t offset, platform::SeekOrigin origin = platform::SeekOrigin::start);
  // The position; failure is fatal with reportErrors, else -1.
  [[nodiscard]] int64_t tell();
  // The size of the file; the position does not change.
  [[nodiscard]] int64_t length();
  // Cuts the file at `position` and moves to its start; nothing when the position cannot be set.
  void truncateAt(int64_t position);
  // Ends the file at the current position.
  bool setEnd();
  // Times of the open file; a null record or one whose year is 0 leaves that time unchanged.
  bool setTimes(const TimeRecord* modified, const TimeRecord* created, const TimeRecord* accessed);
  // Attributes of the file by its stored names.
  bool setAttributes(uint32_t attributes);
  // A character device or a pipe.
  bool isDevice() const;

  bool isOpen() const { return handle_ != platform::invalidFileHandle; }
  platform::FileHandle handle() const { return handle_; }
  bool created() const { return created_ != 0; }
  bool reportErrors() const { return reportErrors_ != 0; }
  void setReportErrors(bool report) { reportErrors_ = report ? 1 : 0; }
  const char* name() const { return name_; }
  const WideChar* wideName() const { return wideName_; }
  uint32_t closeCount() const { return closeCount_; }

  // Closes every registered file at a fatal error: output files are abandoned, the others closed,
  // no error is reported. True when every file was handled; a file whose handle failed to close
  // stays registered.
  static bool closeAll();
  // Above 0 while closeAll runs.
  static int closingAll();
  // Number of files in the open-file registry (256 slots; a 257th open file is not registered).
  static int registeredCount();

 private:
  // What every open and create does first: closes what is open and forgets how it was opened;
  // false (with the last error set) when the names do not fit.
  [[nodiscard]] bool startOver(bool created, Reach reach, const char* name, const WideChar* wideName);
  void storeNames(const char* name, const WideChar* wideName);
  void opened(platform::FileHandle handle);
  int64_t rawRead(void* buffer, uint32_t size);
  // The name the user knows the file by: the final name of a temporary output.
  const char* shownName() const { return finalName_[0] != '\0' ? finalName_ : name_; }

  platform::FileHandle handle_ = platform::invalidFileHandle;
  uint8_t created_ = 0;
  uint8_t reportErrors_ = 1;
  Reach reach_ = Reach::anywhere;
  char name_[maxPathLength];
  WideChar wideName_[maxPathLength];
  // The names a temporary output takes at commit; empty for any other file.
  char finalName_[maxPathLength];
  WideChar finalWideName_[maxPathLength];
  uint32_t closeCount_ = 0;
};

// Restores the position of a file when the scope ends, unless the file was closed in between
// (a re-opened file is another file as far as positions go).
class SavedPosition {
 public:
  explicit SavedPosition(DiskFile* file);
  ~SavedPosition();
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;

 private:
  DiskFile* file_;
  int64_t position_;
  uint32_t closeCount_;
};

// The single system write under every DiskFile. Tests replace it to produce failed and partial
// writes; null restores the system call. Returns the function used before.
using RawWriteFunction = bool (*)(platform::FileHandle handle, const void* data, uint32_t size,
                                  uint32_t* done);
RawWriteFunction setRawWriteFunction(RawWriteFunction function);
// The single system read likewise, for short and failed reads.
using RawReadFunction = bool (*)(platform::FileHandle handle, void* buffer, uint32_t size,
                                 uint32_t* done);
RawReadFunction setRawReadFunction(RawReadFunction function);

// ---- Name-based operations ------------------------------------------------------------------
// Each takes an ANSI name and an optional wide name; the wide call is used on the NT family when
// the wide name is given and not empty. Each reaches its name as `reach` says.

enum class FolderResult : int { created = 0, failed = 1, parentMissing = 2 };

// Creates one folder and, when that worked, gives it `attributes`.
[[nodiscard]] FolderResult createFolder(const char* name, const WideChar* wideName,
                                        uint32_t attributes, Reach reach = Reach::anywhere);
// Creates every folder of a path: each prefix ending at a separator, and the whole path too
// unless `lastIsFile` is set or the path ends with a separator. Returns the result of the last
// folder creation (failed when there was none).
FolderResult createPath(const char* path, const WideChar* widePath, bool lastIsFile,
                        Reach reach = Reach::anywhere);

[[nodiscard]] bool fileExists(const char* name, const WideChar* wideName = nullptr,
                              Reach reach = Reach::anywhere);
// The attribute bits, or platform::invalidAttributes.
[[nodiscard]] uint32_t getAttributes(const char* name, const WideChar* wideName = nullptr,
                                     Reach reach = Reach::anywhere);
// Valid bits (not all set) with the directory bit, and not a link: a link to a folder is no folder.
bool isFolderAttribute(uint32_t attributes);
bool setAttributes(const char* name, const WideChar* wideName, uint32_t attributes,
                   Reach reach = Reach::anywhere);
bool clearAttributes(const char* name, const WideChar* wideName = nullptr,
                     Reach reach = Reach::anywhere);
bool deleteFile(const char* name, const WideChar* wideName = nullptr, Reach reach = Reach::anywhere);
// Sets the times of a file or folder by name (NT family only). A read-only entry is made
// writable for the call and read-only again afterwards. Null records, or year 0, are not set.
void setTimesByName(const char* name, const WideChar* wideName, const TimeRecord* modified,
                    const TimeRecord* created, const TimeRecord* accessed,
                    Reach reach = Reach::anywhere);
// The absolute form of `name` in `destination` (maxPathLength bytes); the name unchanged when
// that fails. Returns destination.
char* fullPathName(const char* name, char* destination);

}  // namespace yel
