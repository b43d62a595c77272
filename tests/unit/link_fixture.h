// A destination with links planted in it, for the tests of containment: a scratch folder holding
// "dest" (made the current folder, as the installer and `yelpack x -o` make their destination)
// and "outside", whose whole state is recorded so that a test can tell whether anything there
// changed. Links that this system cannot plant make the test skip (Wine does not create symbolic
// links for Windows programs).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "unit/scratch_folder.h"

namespace yel::testing {

namespace fs = std::filesystem;

// Everything about one entry that a write, a deletion or a change of times or attributes alters.
struct EntryState {
  fs::file_type type;
  std::string content;
  fs::file_time_type modified;
  fs::perms permissions;
  bool operator==(const EntryState&) const = default;
};

inline void PrintTo(const EntryState& s, std::ostream* os) {
  *os << "type " << static_cast<int>(s.type) << ", " << s.content.size() << " bytes";
}

enum class Planted { fileLink, danglingLink, folderLink, hardLink };

inline const char* plantedName(Planted kind) {
  switch (kind) {
    case Planted::fileLink: return "FileLink";
    case Planted::danglingLink: return "DanglingLink";
    case Planted::folderLink: return "FolderLink";
    case Planted::hardLink: return "HardLink";
  }
  return "";
}

inline void PrintTo(Planted kind, std::ostream* os) { *os << plantedName(kind); }

class LinkFixture {
 public:
  LinkFixture() {
    fs::create_directories(scratch.path("dest"));
    fs::create_directories(scratch.path("outside/folder"));
    scratch.write("outside/target.txt", "outside");
    scratch.write("outside/folder/inner.txt", "inner");
    // The file link leads to a read-only file, so that clearing attributes through the link
    // would show as a changed mode.
    scratch.write("outside/readonly.txt", "read-only");
    fs::permissions(scratch.path("outside/readonly.txt"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(platform::currentFolder(saved_, sizeof saved_));
    EXPECT_TRUE(platform::setCurrentFolder(scratch.path("dest").c_str(), nullptr));
    before_ = outsideState();
  }
  ~LinkFixture() { EXPECT_TRUE(platform::setCurrentFolder(saved_, nullptr)); }
  LinkFixture(const LinkFixture&) = delete;
  LinkFixture& operator=(const LinkFixture&) = delete;

  // Plants `kind` at `name` (relative to dest): the file link leads to outside/readonly.txt, the
  // hard link to outside/target.txt, the folder link to outside/folder, the dangling link to outside/new.txt.
  // False when this system cannot (the test should skip then).
  bool plant(Planted kind, const std::string& name) {
    fs::path at = scratch.path("dest/" + name);
    std::error_code error;
    switch (kind) {
      case Planted::fileLink:
        fs::create_symlink(scratch.path("outside/readonly.txt"), at, error);
        break;
      case Planted::danglingLink:
        fs::create_symlink(scratch.path("outside/new.txt"), at, error);
        break;
      case Planted::folderLink:
        fs::create_directory_symlink(scratch.path("outside/folder"), at, error);
        break;
      case Planted::hardLink:
        fs::create_hard_link(scratch.path("outside/target.txt"), at, error);
        return !error && fs::hard_link_count(at) == 2;
    }
    return !error && fs::is_symlink(fs::symlink_status(at));
  }

  // plant, or, when this system cannot plant such a link, marks the test skipped and returns
  // false: `if (!links.plantOrSkip(...)) return;`.
  bool plantOrSkip(Planted kind, const std::string& name) {
    if (plant(kind, name)) return true;
    skip(std::string("this system cannot plant a ") + plantedName(kind));
    return false;
  }

  // Everything under outside/, the folders' own times included.
  std::map<std::string, EntryState> outsideState() const {
    std::map<std::string, EntryState> state;
    fs::path root = scratch.path("outside");
    state["."] = stateOf(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
      state[fs::relative(entry.path(), root).generic_string()] = stateOf(entry.path());
    return state;
  }
  // Nothing outside the destination changed since the fixture was made.
  void expectOutsideUnchanged() const { EXPECT_EQ(outsideState(), before_); }

  bool isLink(const std::string& name) const {
    return fs::is_symlink(fs::symlink_status(scratch.path("dest/" + name)));
  }

  ScratchFolder scratch;

 private:
  static void skip(const std::string& why) { GTEST_SKIP() << why; }
  static EntryState stateOf(const fs::path& path) {
    fs::file_status status = fs::symlink_status(path);
    std::string content = fs::is_regular_file(status) ? ScratchFolder::readPath(path) : "";
    return EntryState{status.type(), content, fs::last_write_time(path), status.permissions()};
  }

  char saved_[4096] = {};
  std::map<std::string, EntryState> before_;
};

// The name relative to the destination with the native separator.
inline std::string nativeName(std::string name) {
  for (char& c : name)
    if (c == '/') c = platform::nativeSeparator;
  return name;
}

}  // namespace yel::testing
