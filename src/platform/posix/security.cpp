// Security descriptors and streams on POSIX: the file system keeps neither, so extraction passes
// those sub-blocks over (see keepsNtfsExtras).
#include "platform/platform.h"

namespace yel::platform {

bool keepsNtfsExtras() { return false; }

bool enablePrivilege(const char*) { return false; }

bool setFileSecurity(const char*, const WideChar*, const uint8_t*, uint32_t, bool) { return false; }

}  // namespace yel::platform
