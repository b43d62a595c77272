// NTFS security descriptors and streams (see header).
#include "extract/ntfs_extras.h"

#include "unpack/comment.h"
#include "archive/disk_file.h"
#include "run/error_reporter.h"
#include "util/charset.h"
#include "util/folder_enumerator.h"
#include "util/growable_array.h"
#include "util/strings.h"

namespace yel {

namespace {

bool privilegesTried = false;
bool securityPrivilegeHeld = false;

void applySecurity(ArchiveReader& archive, const char* name, const WideChar* wideName) {
  GrowableArray<uint8_t> descriptor;
  if (!readSubData(archive, &descriptor, nullptr)) return;
  bool withSystemList = enablePrivileges();
  if (!platform::setFileSecurity(name, wideName, descriptor.items(),
                                 static_cast<uint32_t>(descriptor.size()), withSystemList)) {
    errorReporter().setErrorCode(exitWarning);
  }
}

// A stream name is appended to the file's path as it stands, so it must be nothing but a stream
// name: a colon first, and no separator anywhere (which would make the path climb out of the
// destination instead of naming a stream).
bool isStreamName(const WideChar* name) {
  if (name[0] != u':' || name[1] == 0) return false;
  for (const WideChar* p = name; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/') return false;
  }
  return true;
}

void extractStream(ArchiveReader& archive, const char* name, const WideChar* wideName) {
  WideChar path[maxPathLength];
  path[0] = 0;
  if (wideName != nullptr && wideName[0] != 0) {
    if (!copyWideBounded(path, wideName, maxPathLength)) return;
  } else if (!toWide(name, path, maxPathLength)) {
    return;
  }
  // A one-character base such as "a" followed by ":stream" would read as a drive.
  if (wideLength(path) == 1) {
    WideChar single = path[0];
    path[0] = u'.';
    path[1] = static_cast<WideChar>(platform::nativeSeparator);
    path[2] = single;
    path[3] = 0;
  }

  const GrowableArray<uint8_t>& data = archive.subHeader.subData;
  size_t count = static_cast<size_t>(data.size()) / 2;
  size_t baseLength = wideLength(path);
  if (baseLength + count + 1 > static_cast<size_t>(maxPathLength)) {
    errorReporter().setErrorCode(exitDataError);
    return;
  }
  WideChar* streamName = path + baseLength;
  bytesToWide(data.items(), streamName, count);
  streamName[count] = 0;
  if (!isStreamName(streamName)) {
    errorReporter().setErrorCode(exitDataError);
    return;
  }

  // Writing a stream changes the base file's times, and a read-only file takes no stream: note
  // both and put them back afterwards.
  FindData base;
  bool haveBase = findOne(name, wideName, base);
  bool readOnlyCleared = false;
  if (haveBase && (base.attributes & platform::attributeReadOnly) != 0) {
    readOnlyCleared = setAttributes(name, wideName, base.attributes & ~platform::attributeReadOnly,
                                    Reach::inDestination);
  }

  char narrowPath[maxPathLength];
  if (!toNarrow(path, narrowPath, sizeof narrowPath)) narrowPath[0] = 0;
  {
    DiskFile streamFile;
    if (streamFile.createOrReport(narrowPath, path, Reach::inDestination)) {
      // An incomplete stream is deleted when the file object goes out of scope still open.
      if (readSubData(archive, nullptr, &streamFile)) streamFile.close();
    }
  }

  if (haveBase) {
    platform::setTimesBeneath(name, wideName, &base.writeTime, &base.creationTime, &base.accessTime);
  }
  if (readOnlyCleared) setAttributes(name, wideName, base.attributes, Reach::inDestination);
}

}  // namespace

bool enablePrivileges() {
  if (!privilegesTried) {
    privilegesTried = true;
    securityPrivilegeHeld = platform::enablePrivilege("SeSecurityPrivilege");
    // Best effort: descriptors are applied with whatever the system grants.
    static_cast<void>(platform::enablePrivilege("SeRestorePrivilege"));
  }
  return securityPrivilegeHeld;
}

void applySubBlock(ExtractionOptions& options, ArchiveReader& archive, const char* name,
                   const WideChar* wideName) {
  if (!platform::keepsNtfsExtras()) return;
  // The security and the streams go by name: never to an entry that is a link, or lies behind one.
  uint32_t attributes = getAttributes(name, wideName, Reach::inDestination);
  if (attributes == platform::invalidAttributes ||
      (attributes & platform::attributeReparsePoint) != 0) {
    errorReporter().setErrorCode(exitWarning);
    return;
  }
  const char* subName = archive.subHeader.name;
  if (stringsEqual(subName, "ACL") == 0) {
    if (options.restoreSecurity != 0) applySecurity(archive, name, wideName);
  } else if (stringsEqual(subName, "STM") == 0) {
    extractStream(archive, name, wideName);
  }
}

}  // namespace yel
