// Source collection (see header).
#include "pack/source_scan.h"

#include <algorithm>
#include <memory>

#include "pack/block_encoder.h"
#include "platform/platform.h"
#include "util/charset.h"
#include "util/paths.h"
#include "util/sizes.h"

namespace yel::pack {

namespace {

// Deep enough for any real tree; a folder loop through links ends here instead of running on.
constexpr int maxDepth = 256;

// Both separators count on every platform, so paths the user types with either kind are trimmed
// and joined alike.
bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// An empty folder yields the bare name, and a folder already ending in a separator gets none
// added: join(u"src\\", u"a", '\\') and join(u"src", u"a", '\\') both give "src\\a".
std::u16string join(const std::u16string& folder, const std::u16string& name, char16_t separator) {
  if (folder.empty()) return name;
  if (isSeparator(folder.back())) return folder + name;
  return folder + separator + name;
}

// Folders get size 0 whatever the search reported for them.
ScannedEntry entryFrom(const platform::FoundEntry& found, const std::u16string& diskPath,
                       const std::u16string& archiveName) {
  ScannedEntry e;
  e.diskPath = diskPath;
  e.archiveName = archiveName;
  e.directory = (found.attributes & platform::attributeDirectory) != 0;
  e.size = e.directory ? 0 : found.size;
  e.attributes = found.attributes;
  e.writeTime = found.writeTime;
  e.creationTime = found.creationTime;
  e.accessTime = found.accessTime;
  return e;
}

// Appends each child right before recursing into it, so every folder precedes its contents in
// `out`; disk paths use the native separator while archive names always use "\\". A folder whose
// search cannot start adds nothing and no warning.
void scanFolder(const std::u16string& folder, const std::u16string& archiveFolder, int depth,
                std::vector<ScannedEntry>& out, std::vector<std::string>& warnings) {
  if (depth > maxDepth) {
    warnings.push_back("folders nested too deeply: " + narrow(folder));
    return;
  }
  const std::u16string mask = join(folder, u"*", char16_t(platform::nativeSeparator));
  // Kept on the heap: its 1024-unit name buffer would otherwise sit on the stack at every level of
  // the recursion.
  auto found = std::make_unique<platform::FoundEntry>();
  platform::SearchHandle handle = platform::findFirst(mask.c_str(), found.get());
  if (handle == platform::invalidSearchHandle) return;
  std::vector<ScannedEntry> children;
  do {
    const std::u16string name(found->name);
    // In a do-while, `continue` jumps to the findNext condition, so skipping "." and ".." still
    // advances the search.
    if (name == u"." || name == u"..") continue;
    children.push_back(entryFrom(*found, join(folder, name, char16_t(platform::nativeSeparator)),
                                 join(archiveFolder, name, u'\\')));
  } while (platform::findNext(handle, found.get()));
  // Closed before recursing, so only one search handle is open at a time.
  platform::findClose(handle);
  // A stable order makes archives of the same tree identical on every system.
  std::sort(children.begin(), children.end(),
            [](const ScannedEntry& a, const ScannedEntry& b) { return a.archiveName < b.archiveName; });
  for (const ScannedEntry& child : children) {
    out.push_back(child);
    if (child.directory) scanFolder(child.diskPath, child.archiveName, depth + 1, out, warnings);
  }
}

}  // namespace

std::u16string widen(const std::string& text) {
  std::vector<WideChar> wide(text.size() + 1);
  if (!toWide(text.c_str(), wide.data(), wide.size())) return {};
  return std::u16string(wide.data());
}

// Four bytes per UTF-16 unit plus the terminator; when the code-page conversion fails, the text is
// returned through toUtf8 instead.
std::string narrow(const std::u16string& text) {
  std::vector<char> out(text.size() * 4 + 1);
  if (!toNarrow(text.c_str(), out.data(), out.size())) return toUtf8(text);
  return std::string(out.data());
}

std::u16string archiveNameOf(const std::u16string& path) {
  std::vector<WideChar> buffer(path.size() + 1);
  convertPathW(path.c_str(), buffer.data(), buffer.size());
  std::u16string name(buffer.data());
  std::replace(name.begin(), name.end(), u'/', u'\\');
  while (!name.empty() && name.back() == u'\\') name.pop_back();
  // What is left of "." or "dir/.": no name of its own.
  if (name == u".") name.clear();
  // Cuts one trailing "\\." step, e.g. "dir\\." becomes "dir".
  if (name.size() >= 2 && name.compare(name.size() - 2, 2, u"\\.") == 0) name.resize(name.size() - 2);
  return name;
}

// Trailing separators are dropped but a lone root separator is kept (size > 1). A named file
// yields one entry; a named folder yields its own entry, then everything below it at depth 0.
void scanSource(const std::u16string& given, std::vector<ScannedEntry>& out,
                std::vector<std::string>& warnings) {
  std::u16string path = given;
  while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
  const std::u16string archiveName = archiveNameOf(path);
  auto found = std::make_unique<platform::FoundEntry>();
  // A folder given as "." or as a root is added by its contents.
  const bool contentsOnly = archiveName.empty();
  if (!contentsOnly) {
    platform::SearchHandle handle = platform::findFirst(path.c_str(), found.get());
    if (handle == platform::invalidSearchHandle) {
      warnings.push_back("cannot find " + narrow(given));
      return;
    }
    platform::findClose(handle);
    out.push_back(entryFrom(*found, path, archiveName));
    // out.back() is the entry just appended for the given path.
    if (!out.back().directory) return;
  }
  scanFolder(path, archiveName, 0, out, warnings);
}

}  // namespace yel::pack
