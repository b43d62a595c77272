// Security descriptors and privileges on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_support.h"

namespace yel::platform {

using win32::asWide;
using win32::useWide;

bool keepsNtfsExtras() { return systemMajorVersion() != 0; }

bool enablePrivilege(const char* privilegeName) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = false;
  if (LookupPrivilegeValueA(nullptr, privilegeName, &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
    // AdjustTokenPrivileges succeeds also when it could not assign the privilege; the error
    // value tells.
    enabled = GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return enabled;
}

bool setFileSecurity(const char* name, const WideChar* wideName, const uint8_t* descriptor,
                     uint32_t size, bool withSystemList) {
  // The descriptor comes from an archive: check it before the system reads it.
  if (descriptor == nullptr || size < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
  auto* security = const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(descriptor));
  if (!IsValidSecurityDescriptor(security) || GetSecurityDescriptorLength(security) > size)
    return false;
  SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (withSystemList) what |= SACL_SECURITY_INFORMATION;
  if (useWide(wideName)) return SetFileSecurityW(asWide(wideName), what, security) != 0;
  return SetFileSecurityA(name, what, security) != 0;
}

}  // namespace yel::platform
