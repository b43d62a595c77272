// The completeness check before an installer writes anything: an installer cut short by its
// download, or a volume that is not beside it, is caught before the first file, instead of
// failing half-way. Only headers are read, never entry data.
#pragma once

#include <cstdint>

namespace yel {

// The bytes that the archive in `archiveName` and the volumes after it lack: for the last volume
// present, how far its headers (and the data they declare) reach beyond the end of its file; for a
// volume that is missing, the archive bytes of the volume before it (the volumes of a set share one
// size). 0 for a complete archive, and for one whose headers are damaged otherwise (the extraction
// reports that). Shows nothing and leaves the error count and exit code as they were; the password
// of encrypted headers is the run's.
[[nodiscard]] uint64_t missingArchiveBytes(const char* archiveName);

}  // namespace yel
