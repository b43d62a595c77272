// Wildcard matching of names and the selection of archived entries by mask.
#pragma once

namespace yel {

// Whether `name` matches `mask` ("*" any run, "?" one character), ignoring case, byte-wise. A mask
// "name.*" also matches "name" without extension, "*." matches names without one.
bool matchWildcard(const char* mask, const char* name);

// Whether an archived entry name (a relative path) is selected by the mask: the mask names the
// entry or a folder holding it, or the folder parts agree and the name part matches. Entries whose
// name starts with "__yel_" are never selected.
bool matchEntryName(const char* mask, const char* name);

// matchEntryName, and for a mask without a folder part also against the name part of `name`, so
// that "a.txt" selects every a.txt in any folder (yelpack's masks).
bool matchEntryPathOrName(const char* mask, const char* name);

}  // namespace yel
