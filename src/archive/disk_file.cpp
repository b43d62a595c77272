// The file layer (see header).
#include "archive/disk_file.h"

#include "run/error_reporter.h"
#include "run/run_state.h"
#include "util/charset.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/time_record.h"

namespace yel {

namespace {

using platform::SeekOrigin;

// The separator createPath walks at. Archive names reach this layer in native form, so on POSIX
// it is '/'; on Windows only '\\' counts, as the folder creation always has.
constexpr char pathSeparator = platform::nativeSeparator;

// A device read of more than this fails on some systems; such a read is retried with this size.
constexpr uint32_t deviceReadLimit = 20000;

// The open-file registry: files whose handle is open, so that a fatal error reaches all of them.
constexpr int registrySlots = 256;
DiskFile* registry[registrySlots];
int closingAllDepth = 0;

void closeAllAtFatalEnd() { DiskFile::closeAll(); }

void registerFile(DiskFile* file) {
  addFatalEndHook(closeAllAtFatalEnd);
  for (DiskFile*& slot : registry) {
    if (slot == nullptr) {
      slot = file;
      return;
    }
  }
}

void unregisterFile(DiskFile* file) {
  for (DiskFile*& slot : registry) {
    if (slot == file) slot = nullptr;
  }
}

RawWriteFunction rawWrite = platform::writeFile;
RawReadFunction rawReadOnce = platform::readFile;

// One system read. A device read of more than deviceReadLimit that fails is retried with that size.
bool readSome(platform::FileHandle handle, void* buffer, uint32_t size, uint32_t* done) {
  if (rawReadOnce(handle, buffer, size, done)) return true;
  return size > deviceReadLimit && platform::isDeviceHandle(handle) &&
         rawReadOnce(handle, buffer, deviceReadLimit, done);
}

// Names are checked before the system sees them: one that does not fit the name buffers is
// refused, never cut.
bool namesFit(const char* name, const WideChar* wideName) {
  if ((name != nullptr && stringLength(name) >= maxPathLength) ||
      (wideName != nullptr && wideLength(wideName) >= maxPathLength)) {
    platform::setLastError(platform::errorFilenameTooLong);
    return false;
  }
  return true;
}

// Numbered temporary names tried before createTemporary gives up on a form.
constexpr int temporaryAttempts = 100;

size_t lengthOf(const char* text) { return stringLength(text); }
size_t lengthOf(const WideChar* text) { return wideLength(text); }
const char* namePartOf(const char* path) { return pointToName(path); }
const WideChar* namePartOf(const WideChar* path) { return pointToNameW(path); }

// The temporary name for `attempt` beside `name` (maxPathLength units in `out`): in the same
// folder, "." + the name part + ".yeltmp" (`derived`) or ".yeltmp" alone, with the attempt's
// number behind it from the second attempt on. Empty for an empty name; false when it does not
// fit.
template <typename Char>
bool temporaryName(const Char* name, bool derived, int attempt, Char* out) {
  out[0] = 0;
  if (name[0] == 0) return true;
  char suffix[24] = ".yeltmp";
  if (attempt > 0) formatText(suffix, sizeof suffix, ".yeltmp%d", attempt);
  const size_t folderLength = static_cast<size_t>(namePartOf(name) - name);
  const size_t partLength = derived ? lengthOf(name) - folderLength : 0;
  const size_t length = folderLength + (derived ? 1 + partLength : 0) + stringLength(suffix);
  if (length >= maxPathLength) return false;
  Char* at = out;
  for (size_t i = 0; i < folderLength; ++i) *at++ = name[i];
  if (derived) {
    *at++ = static_cast<Char>('.');
    for (size_t i = 0; i < partLength; ++i) *at++ = name[folderLength + i];
  }
  for (const char* c = suffix; *c != '\0'; ++c) *at++ = static_cast<Char>(*c);
  *at = 0;
  return true;
}

// A time record as a file time, or null when the record gives no time.
const uint64_t* recordTime(const TimeRecord* record, uint64_t* storage) {
  if (record == nullptr || record->year == 0) return nullptr;
  if (!recordToFileTime(*record, storage)) return nullptr;
  return storage;
}

}  // namespace

RawWriteFunction setRawWriteFunction(RawWriteFunction function) {
  RawWriteFunction previous = rawWrite;
  rawWrite = function != nullptr ? function : platform::writeFile;
  return previous;
}

RawReadFunction setRawReadFunction(RawReadFunction function) {
  RawReadFunction previous = rawReadOnce;
  rawReadOnce = function != nullptr ? function : platform::readFile;
  return previous;
}

// ---- DiskFile ----------------------------------------------------------------------------------

DiskFile::DiskFile() {
  name_[0] = '\0';
  wideName_[0] = 0;
  finalName_[0] = '\0';
  finalWideName_[0] = 0;
}

DiskFile::~DiskFile() {
  if (isOpen()) {
    if (created_)
      abandon();
    else
      close();
  }
  // A file whose close failed during closeAll stays registered; it must not outlive its slot.
  unregisterFile(this);
}

void DiskFile::storeNames(const char* name, const WideChar* wideName) {
  if (wideName != nullptr)
    copyWide(wideName_, wideName);
  else
    wideName_[0] = 0;
  if (name != nullptr)
    copyString(name_, name);
  else if (!toNarrow(wideName_, name_, maxPathLength))
    name_[0] = '\0';
}

bool DiskFile::startOver(bool created, Reach reach, const char* name, const WideChar* wideName) {
  // Re-opening an open object must not leak its handle or leave a stale registry slot.
  if (isOpen()) close();
  created_ = created ? 1 : 0;
  reach_ = reach;
  finalName_[0] = '\0';
  finalWideName_[0] = 0;
  return namesFit(name, wideName);
}

void DiskFile::opened(platform::FileHandle handle) {
  handle_ = handle;
  registerFile(this);
}

bool DiskFile::open(const char* name, const WideChar* wideName, bool update, bool shareWrite) {
  if (!startOver(false, Reach::anywhere, name, wideName)) return false;
  platform::FileHandle handle = platform::openFile(name, wideName, update, shareWrite);
  if (handle == platform::invalidFileHandle) return false;
  storeNames(name, wideName);
  opened(handle);
  return true;
}

bool DiskFile::openOrReport(const char* name, const WideChar* wideName) {
  if (open(name, wideName)) return true;
  errorReporter().reportOpenError(name != nullptr ? name : "");
  return false;
}

bool DiskFile::create(const char* name, const WideChar* wideName, Reach reach) {
  if (!startOver(true, reach, name, wideName)) return false;
  platform::FileHandle handle = reach == Reach::inDestination
                                    ? platform::createFileBeneath(name, wideName)
                                    : platform::createFile(name, wideName);
  storeNames(name, wideName);
  if (handle == platform::invalidFileHandle) return false;
  opened(handle);
  return true;
}

bool DiskFile::createOrReport(const char* name, const WideChar* wideName, Reach reach) {
  if (create(name, wideName, reach)) return true;
  errorReporter().setErrorCode(exitCreateError);
  errorReporter().reportCreateError(name != nullptr ? name : "");
  return false;
}

bool DiskFile::createTemporary(const char* name, const WideChar* wideName) {
  if (!startOver(true, Reach::inDestination, name, wideName)) return false;
  // Until a temporary file exists, name() is the final name, for the caller's messages.
  storeNames(name, wideName);
  char narrow[maxPathLength];
  WideChar wide[maxPathLength];
  // The form with the name part first; should the system refuse it for anything but a clash (a
  // name part too long to take the suffix), the short form.
  for (int form = 0; form < 2; ++form) {
    const bool derived = form == 0;
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
      if (!temporaryName(name_, derived, attempt, narrow) ||
          !temporaryName(wideName_, derived, attempt, wide)) {
        break;
      }
      platform::FileHandle handle =
          platform::createNewFileBeneath(narrow, wide[0] != 0 ? wide : nullptr);
      if (handle != platform::invalidFileHandle) {
        copyString(finalName_, name_);
        copyWide(finalWideName_, wideName_);
        storeNames(narrow, wide[0] != 0 ? wide : nullptr);
        opened(handle);
        return true;
      }
      if (platform::lastError() != platform::errorAlreadyExists) break;
    }
  }
  return false;
}

bool DiskFile::commit() {
  if (finalName_[0] == '\0' && finalWideName_[0] == 0) return close();
  const uint8_t report = reportErrors_;
  reportErrors_ = 0;
  const bool closed = close();
  reportErrors_ = report;
  if (closed && platform::renameBeneath(name_, wideName_, finalName_, finalWideName_)) {
    storeNames(finalName_, finalWideName_[0] != 0 ? finalWideName_ : nullptr);
    finalName_[0] = '\0';
    finalWideName_[0] = 0;
    return true;
  }
  // The file never takes its name: what stood there stays, the temporary file goes.
  const uint32_t error = platform::lastError();
  static_cast<void>(yel::deleteFile(name_, wideName_, reach_));
  platform::setLastError(error);
  if (!closed && report) errorReporter().reportCloseError(shownName());
  return false;
}

bool DiskFile::close() {
  bool closed = true;
  bool failed = false;
  if (isOpen()) {
    closed = platform::closeFile(handle_);
    // During closeAll a file whose handle would not close keeps its slot, so closeAll can tell.
    if (closed || closingAllDepth == 0) unregisterFile(this);
    handle_ = platform::invalidFileHandle;
    failed = !closed;
  }
  ++closeCount_;
  if (failed && reportErrors_) errorReporter().reportCloseError(shownName());
  return closed;
}

bool DiskFile::abandon() {
  if (isOpen()) close();
  return yel::deleteFile(name_, wideName_, reach_);
}

uint32_t DiskFile::write(const void* data, uint32_t size) {
  if (size == 0) return 0;
  for (;;) {
    uint32_t done = 0;
    bool written = rawWrite(handle_, data, size, &done);
    if (written || !reportErrors_) return done;
    uint32_t error = platform::lastError();
    bool retry = errorReporter().askRetryWrite(shownName());
    platform::setLastError(error);
    // A stop request that came while the question was up (Ctrl-C, a stop signal, which also end
    // the question) is the user's break, not the disk's fault.
    if (!retry && cancelState() != cancelRunning) errorReporter().raiseFatal(exitUserBreak);
    if (!retry) errorReporter().reportWriteError(shownName());
    // Whatever part of the block reached the file is written again, from the same place, so the
    // file holds the block once.
    if (done > 0) seek(tell() - static_cast<int64_t>(done), SeekOrigin::start);
  }
}

// A system read may deliver less than asked (a pipe, a device, a signal); the readers of archive
// data need whole requests (a decoder would take a short delivery for the end of its input), so
// the reads go on until the request is met or the file ends.
int64_t DiskFile::rawRead(void* buffer, uint32_t size) {
  uint8_t* const bytes = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  do {  // a request of 0 still asks the system once, as any read does
    uint32_t done = 0;
    if (!readSome(handle_, bytes + total, size - total, &done)) {
      return total > 0 ? static_cast<int64_t>(total) : -1;
    }
    if (done == 0) break;  // the end of the file
    total += done;
  } while (total < size);
  return total;
}

int64_t DiskFile::read(void* buffer, uint32_t size) {
  int64_t count = rawRead(buffer, size);
  if (count == -1 && reportErrors_) errorReporter().reportReadError(name_);
  return count;
}

uint8_t DiskFile::readByte() {
  uint8_t byte = 0;
  return read(&byte, 1) == 1 ? byte : 0;
}

bool DiskFile::seek(int64_t offset, SeekOrigin origin) {
  if (!isOpen()) return true;
  if (offset < 0 && origin != SeekOrigin::start) {
    offset += origin == SeekOrigin::current ? tell() : length();
    origin = SeekOrigin::start;
  }
  if (platform::seekFile(handle_, offset, origin, nullptr)) return true;
  if (reportErrors_) errorReporter().reportSeekError(name_);
  return false;
}

int64_t DiskFile::tell() {
  int64_t position = 0;
  if (platform::seekFile(handle_, 0, SeekOrigin::current, &position)) return position;
  if (reportErrors_) errorReporter().reportSeekError(name_);
  return -1;
}

int64_t DiskFile::length() {
  SavedPosition saved(this);
  seek(0, SeekOrigin::end);
  return tell();
}

void DiskFile::truncateAt(int64_t position) {
  uint8_t report = reportErrors_;
  reportErrors_ = 0;
  bool moved = seek(position, SeekOrigin::start);
  reportErrors_ = report;
  if (moved) {
    setEnd();
    seek(0, SeekOrigin::start);
  }
}

bool DiskFile::setEnd() { return platform::setEndOfFile(handle_); }

bool DiskFile::setTimes(const TimeRecord* modified, const TimeRecord* created,
                        const TimeRecord* accessed) {
  uint64_t modifiedTime, createdTime, accessedTime;
  return platform::setFileTimes(handle_, recordTime(modified, &modifiedTime),
                                recordTime(created, &createdTime), recordTime(accessed, &accessedTime));
}

bool DiskFile::setAttributes(uint32_t attributes) {
  return yel::setAttributes(name_, wideName_, attributes, reach_);
}

bool DiskFile::isDevice() const { return platform::isDeviceHandle(handle_); }

bool DiskFile::closeAll() {
  ++closingAllDepth;
  bool allHandled = true;
  for (DiskFile*& slot : registry) {
    DiskFile* file = slot;
    if (file == nullptr) continue;
    file->reportErrors_ = 0;
    // Output that was being written is incomplete: it goes.
    bool handled = file->created_ ? file->abandon() : file->close();
    if (handled)
      slot = nullptr;
    else
      allHandled = false;
  }
  --closingAllDepth;
  return allHandled;
}

int DiskFile::closingAll() { return closingAllDepth; }

int DiskFile::registeredCount() {
  int count = 0;
  for (DiskFile* slot : registry) count += slot != nullptr ? 1 : 0;
  return count;
}

// ---- SavedPosition ----------------------------------------------------------------------------

SavedPosition::SavedPosition(DiskFile* file) : file_(file), position_(0), closeCount_(0) {
  if (file_ != nullptr) {
    position_ = file_->tell();
    closeCount_ = file_->closeCount();
  }
}

SavedPosition::~SavedPosition() {
  if (file_ != nullptr && file_->closeCount() == closeCount_) file_->seek(position_, SeekOrigin::start);
}

// ---- Name-based operations --------------------------------------------------------------------

FolderResult createFolder(const char* name, const WideChar* wideName, uint32_t attributes,
                          Reach reach) {
  bool created = reach == Reach::inDestination ? platform::createDirectoryBeneath(name, wideName)
                                               : platform::createDirectory(name, wideName);
  if (created) {
    setAttributes(name, wideName, attributes, reach);
    return FolderResult::created;
  }
  uint32_t error = platform::lastError();
  return error == platform::errorFileNotFound || error == platform::errorPathNotFound
             ? FolderResult::parentMissing
             : FolderResult::failed;
}

FolderResult createPath(const char* path, const WideChar* widePath, bool lastIsFile, Reach reach) {
  FolderResult result = FolderResult::failed;
  bool endsWithSeparator;
  if (widePath != nullptr && widePath[0] != 0) {
    WideChar prefix[maxPathLength];
    char narrowPrefix[maxPathLength];
    size_t position = 0;
    for (; widePath[position] != 0 && position < maxPathLength - 1; ++position) {
      if (widePath[position] != static_cast<WideChar>(pathSeparator)) continue;
      copyWideLimited(prefix, widePath, position);
      prefix[position] = 0;
      if (!toNarrow(prefix, narrowPrefix, maxPathLength)) narrowPrefix[0] = '\0';
      result = createFolder(narrowPrefix, prefix, 0, reach);
    }
    WideChar last = position > 0 ? widePath[position - 1] : 0;
    endsWithSeparator = last == static_cast<WideChar>(pathSeparator) || last == u'/';
  } else {
    if (path == nullptr) return result;
    char prefix[maxPathLength];
    const char* p = path;
    const char* lastCharacter = path;
    for (; *p != '\0' && p - path < maxPathLength - 1; p = nextChar(p)) {
      lastCharacter = p;
      if (*p != pathSeparator) continue;
      size_t length = static_cast<size_t>(p - path);
      copyLimited(prefix, path, length);
      prefix[length] = '\0';
      result = createFolder(prefix, nullptr, 0, reach);
    }
    endsWithSeparator = p != path && (*lastCharacter == pathSeparator || *lastCharacter == '/');
  }
  if (!lastIsFile && !endsWithSeparator) {
    char narrow[maxPathLength];
    const char* wholeName = path;
    if (widePath != nullptr && widePath[0] != 0 && path == nullptr) {
      if (!toNarrow(widePath, narrow, maxPathLength)) narrow[0] = '\0';
      wholeName = narrow;
    }
    result = createFolder(wholeName, widePath, 0, reach);
  }
  return result;
}

bool fileExists(const char* name, const WideChar* wideName, Reach reach) {
  return getAttributes(name, wideName, reach) != platform::invalidAttributes;
}

uint32_t getAttributes(const char* name, const WideChar* wideName, Reach reach) {
  return reach == Reach::inDestination ? platform::getAttributesBeneath(name, wideName)
                                       : platform::getAttributes(name, wideName);
}

bool isFolderAttribute(uint32_t attributes) {
  return attributes != platform::invalidAttributes && (attributes & platform::attributeDirectory) != 0 &&
         (attributes & platform::attributeReparsePoint) == 0;
}

bool setAttributes(const char* name, const WideChar* wideName, uint32_t attributes, Reach reach) {
  return reach == Reach::inDestination ? platform::setAttributesBeneath(name, wideName, attributes)
                                       : platform::setAttributes(name, wideName, attributes);
}

bool clearAttributes(const char* name, const WideChar* wideName, Reach reach) {
  return setAttributes(name, wideName, 0, reach);
}

bool deleteFile(const char* name, const WideChar* wideName, Reach reach) {
  return reach == Reach::inDestination ? platform::deleteFileBeneath(name, wideName)
                                       : platform::deleteFile(name, wideName);
}

void setTimesByName(const char* name, const WideChar* wideName, const TimeRecord* modified,
                    const TimeRecord* created, const TimeRecord* accessed, Reach reach) {
  if (platform::systemMajorVersion() == 0) return;
  // Opening for writing fails on a read-only entry, so its attributes are cleared for the call.
  uint32_t attributes = getAttributes(name, wideName, reach);
  bool readOnly = attributes != platform::invalidAttributes && (attributes & platform::attributeReadOnly) != 0;
  if (readOnly) clearAttributes(name, wideName, reach);
  uint64_t modifiedTime, createdTime, accessedTime;
  const uint64_t* times[] = {recordTime(modified, &modifiedTime), recordTime(created, &createdTime),
                             recordTime(accessed, &accessedTime)};
  if (reach == Reach::inDestination)
    platform::setTimesBeneath(name, wideName, times[0], times[1], times[2]);
  else
    platform::setTimesByName(name, wideName, times[0], times[1], times[2]);
  if (readOnly) setAttributes(name, wideName, attributes, reach);
}

char* fullPathName(const char* name, char* destination) {
  if (!platform::fullPathName(name, destination, maxPathLength)) {
    if (destination != name) copyStringBounded(destination, name, maxPathLength);
  }
  return destination;
}

}  // namespace yel
