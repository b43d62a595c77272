// The installer's actions around an extraction (see header).
#include "app/script_actions.h"

#include <cstring>

#include "archive/disk_file.h"
#include "platform/platform.h"
#include "run/interaction.h"
#include "run/run_state.h"
#include "util/folder_enumerator.h"
#include "util/memory.h"
#include "util/paths.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace {

constexpr char tempPrefix[] = "YelSFX";

bool exists(const char* name) { return platform::getAttributes(name, nullptr) != platform::invalidAttributes; }

// The command with the run's setupArguments appended (a space between unless they start with one).
void withSetupArguments(const char* command, char* out, size_t capacity) {
  const char* arguments = runState().setupArguments;
  copyStringBounded(out, command, capacity);
  if (arguments[0] == 0) return;
  if (arguments[0] != ' ') static_cast<void>(appendStringBounded(out, " ", capacity));
  static_cast<void>(appendStringBounded(out, arguments, capacity));
}

// How long a program started through its association gets before the run goes on (a document
// opened from a temporary folder needs its files a while).
uint32_t settleTime(const ProgramCommand& program, bool presetup) {
  if (!platform::startsThroughShell || compareExtension(program.file, "exe")) return 0;
  if (presetup) return 200;
  return runState().tempFolderMode != 0 ? 7000 : 1000;
}

// ---- Deletions ----------------------------------------------------------------------------------

// A name from the script that leaves the destination: a ".." step.
bool leavesFolder(const char* value) {
  for (const char* p = value; *p != 0;) {
    const char* end = p;
    while (*end != 0 && !isPathSeparator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end != 0 ? end + 1 : end;
  }
  return false;
}

bool isAbsoluteName(const char* value) { return isPathSeparator(value[0]) || isDriveLetter(value); }

// Moves an entry that cannot be deleted to the first free "name.N.tmp" and has the system delete
// it when it restarts (where it can).
void deleteLater(const char* name) {
  char moved[maxPathLength];
  for (int n = 0;; ++n) {
    if (formatText(moved, sizeof moved, "%s.%d.tmp", name, n) >= maxPathLength - 1) return;
    if (!exists(moved)) break;
  }
  if (platform::moveFile(name, nullptr, moved, nullptr) && platform::systemMajorVersion() > 0) {
    static_cast<void>(platform::deleteAtRestart(moved));
  }
}

// ---- Shortcuts ----------------------------------------------------------------------------------

platform::SpecialFolder shortcutLocation(const char* kind) {
  switch (platform::upperOemChar(static_cast<uint8_t>(kind[0]))) {
    case 'P': return platform::SpecialFolder::programs;
    case 'S': return platform::SpecialFolder::startMenu;
    case 'T': return platform::SpecialFolder::startup;
    default: return platform::SpecialFolder::desktop;
  }
}

bool appendWithSeparator(char* path, const char* part, size_t capacity) {
  const char separator[] = {platform::nativeSeparator, 0};
  return appendStringBounded(path, part, capacity) && appendStringBounded(path, separator, capacity);
}

// Starts the program (a pre-setup program only if it exists, as named or with ".exe"), waits for
// it where the run must, and gives a program started through its association its moment.
void startAndWait(ProgramCommand& program, bool presetup) {
  if (exists(program.file)) {
    char path[maxPathLength];
    if (platform::fullPathName(program.file, path, sizeof path)) {
      copyStringBounded(program.file, path, sizeof program.file);
    }
  } else if (presetup) {
    char withExe[scriptTextCapacity];
    formatText(withExe, sizeof withExe, "%s.exe", program.file);
    if (!exists(withExe)) return;
  }
  const char* verb = program.install ? "Install" : nullptr;
  platform::ProcessHandle process = platform::startProgram(program.file, program.parameters, verb, false);
  // The retry lets the system say why it failed, which waits for an answer: never when unattended.
  if (process == platform::noProcess && platform::startsThroughShell && runState().silentMode == 0) {
    process = platform::startProgram(program.shownName, program.parameters, verb, true);
  }
  if (process == platform::noProcess) return;
  RunState& state = runState();
  // The run waits for a pre-setup program, for the setup program in TempMode, and for it when its
  // exit code is to become the run's.
  if (presetup || state.tempFolderMode != 0 || state.switches.followSetupExitCode != 0) {
    uint32_t code = 0;
    if (platform::waitForProcess(process, &code) && !presetup) {
      state.setupExitCode = code;
      state.setupExitCodeKnown = 1;
    }
  }
  platform::closeProcess(process);
  uint32_t settle = settleTime(program, presetup);
  if (settle > 0) platform::sleepMilliseconds(settle);
}

}  // namespace

void toNativeSeparators(char* path) {
  if (platform::nativeSeparator != '/') return;
  for (char* p = path; *p != 0; ++p) {
    if (*p == '\\') *p = '/';
  }
}

// ---- Programs -----------------------------------------------------------------------------------

void splitProgramCommand(const char* command, ProgramCommand& out) {
  char scan[scriptTextCapacity];
  copyStringBounded(scan, command, sizeof scan);
  out.parameters[0] = 0;
  for (size_t i = 0; scan[i] != 0; ++i) {
    if (scan[i] == '"') {
      char* close = std::strchr(scan + i + 1, '"');
      if (close != nullptr) {
        *close = ' ';  // a quoted name ends at its closing quote
        i = static_cast<size_t>(close - scan);
      }
    }
    if (scan[i] == ' ') {
      scan[i] = 0;
      copyStringBounded(out.parameters, scan + i + 1, sizeof out.parameters);
      break;
    }
    // A switch written against the name ("setup.exe/q"); where "/" separates folders it is none.
    if (platform::nativeSeparator != '/' && scan[i + 1] == '/') {
      copyStringBounded(out.parameters, scan + i + 1, sizeof out.parameters);
      scan[i + 1] = 0;
      break;
    }
  }
  copyStringBounded(out.shownName, scan, sizeof out.shownName);
  copyStringBounded(out.file, scan[0] == '"' ? scan + 1 : scan, sizeof out.file);
  toNativeSeparators(out.file);
  out.install = compareExtension(out.file, "inf");
}

void launchProgram(const char* command, bool presetup) {
  // Three 4 KiB texts: on the heap, as static buffers would add to the module's file.
  auto* program = static_cast<ProgramCommand*>(heapAllocateChecked(sizeof(ProgramCommand)));
  char full[scriptTextCapacity];
  withSetupArguments(command, full, sizeof full);
  splitProgramCommand(full, *program);
  startAndWait(*program, presetup);
  heapRelease(program);
}

// ---- Destinations -------------------------------------------------------------------------------

bool makeTempDestination(char* out, size_t capacity) {
  char folder[maxPathLength];
  if (!platform::tempFolder(folder, sizeof folder)) return false;
  for (int n = 0;; ++n) {
    if (formatText(out, capacity, "%s%s%d", folder, tempPrefix, n) >= static_cast<int>(capacity) - 1) {
      return false;
    }
    if (!exists(out)) return true;
  }
}

void removeTempFolder() {
  char folder[maxPathLength];
  const RunState& state = runState();
  if (state.tempQuestionDeclined != 0 || state.keepDestination != 0) return;
  if (!platform::currentFolder(folder, sizeof folder)) return;
  if (compareNoCaseN(pointToName(folder), tempPrefix, sizeof tempPrefix - 1) != 0) return;
  if (platform::setCurrentFolder("..", nullptr)) static_cast<void>(platform::deleteTree(folder));
}

void savedPathValueName(const char* scriptPath, char* out, size_t capacity) {
  copyStringBounded(out, scriptPath, capacity);
  for (char* p = out; *p != 0; p = nextChar(p)) {
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
  }
}

void saveDestination(const char* destination) {
  const RunState& state = runState();
  if (state.savePathEnabled == 0 || state.scriptPath[0] == 0) return;
  char name[maxPathLength];
  savedPathValueName(state.scriptPath, name, sizeof name);
  static_cast<void>(platform::storeSavedPath(name, destination));
}

void loadSavedDestination(char* path) {
  if (runState().savePathEnabled == 0) return;
  char name[maxPathLength];
  char saved[maxPathLength];
  savedPathValueName(path, name, sizeof name);
  if (platform::loadSavedPath(name, saved, sizeof saved)) copyStringBounded(path, saved, maxPathLength);
}

// ---- Deletions ----------------------------------------------------------------------------------

bool isRootFolder(const char* folder) {
  char full[maxPathLength];
  if (!platform::fullPathName(folder, full, sizeof full)) return true;
  size_t length = std::strlen(full);
  // A drive root ("C:\\") and anything shorter.
  if (platform::nativeSeparator == '\\' && length < 4) return true;
  while (length > 0 && isPathSeparator(full[length - 1])) --length;
  char root[maxPathLength];
  if (!getPathRoot(full, root, sizeof root)) return true;
  size_t rootLength = std::strlen(root);
  while (rootLength > 0 && isPathSeparator(root[rootLength - 1])) --rootLength;
  return length <= rootLength;
}

void deleteMatching(const char* value) {
  char name[maxPathLength];
  char mask[maxPathLength];
  char destination[maxPathLength];
  copyStringBounded(name, value, sizeof name);
  toNativeSeparators(name);
  if (name[0] == 0 || !platform::currentFolder(destination, sizeof destination)) return;
  if (isAbsoluteName(name)) {
    copyStringBounded(mask, name, sizeof mask);
  } else {
    if (leavesFolder(name)) return;  // the destination's names only
    copyStringBounded(mask, destination, sizeof mask);
    if (!isPathSeparator(*pointToLastChar(mask))) {
      const char separator[] = {platform::nativeSeparator, 0};
      static_cast<void>(appendStringBounded(mask, separator, sizeof mask));
    }
    if (!appendStringBounded(mask, name, sizeof mask)) return;
  }
  char searched[maxPathLength];
  if (!getFilePath(mask, searched, sizeof searched)) return;
  const bool wildcard = isWildcardName(name, nullptr);
  const bool inRoot = isRootFolder(destination) || (searched[0] != 0 && isRootFolder(searched));
  // Folders go whole, except on NT 4.0 whose shell deletion is not trusted here.
  const bool foldersWhole = platform::systemMajorVersion() != 4;

  FolderEnumerator entries;
  entries.setMask(mask);
  // Two 1 KiB names and more: on the heap, as a static record would add to the module's file.
  auto* entry = static_cast<FindData*>(heapAllocateChecked(sizeof(FindData)));
  FindData& found = *entry;
  while (entries.next(found)) {
    // The entry itself, not what a link leads to: a link goes as a link.
    const uint32_t attributes = platform::getEntryAttributes(found.name);
    if (attributes == platform::invalidAttributes) continue;
    const bool link = (attributes & platform::attributeReparsePoint) != 0;
    if (!link) platform::setAttributes(found.name, nullptr, 0);
    if (link) {
      static_cast<void>(platform::deleteTree(found.name));
    } else if ((attributes & platform::attributeDirectory) != 0 && foldersWhole) {
      if (inRoot && wildcard) break;  // the whole command stops
      static_cast<void>(platform::deleteTree(found.name));
    }
    if (platform::getEntryAttributes(found.name) != platform::invalidAttributes &&
        !platform::deleteFile(found.name, nullptr)) {
      deleteLater(found.name);
    }
  }
  heapRelease(entry);
}

// ---- Shortcuts ----------------------------------------------------------------------------------

void splitShortcutSource(const char* parameter, char* source, char* arguments, size_t capacity) {
  arguments[0] = 0;
  if (parameter[0] == '"') {
    const char* close = parameter[1] != 0 ? findCharAware(parameter + 2, '"') : nullptr;
    if (close == nullptr) {
      copyStringBounded(source, parameter + 1, capacity);
      return;
    }
    size_t length = static_cast<size_t>(close - parameter - 1);
    copyStringBounded(source, "", capacity);
    if (length < capacity) {
      std::memcpy(source, parameter + 1, length);
      source[length] = 0;
    }
    copyStringBounded(arguments, close + 1, capacity);
    return;
  }
  copyStringBounded(source, parameter, capacity);
  if (exists(parameter)) return;
  // The longest prefix that names a file or folder, ending at a space (or a switch's "/").
  const bool slashSplits = platform::nativeSeparator != '/';
  char prefix[scriptTextCapacity];
  for (const char* p = parameter; *p != 0; p = nextChar(p)) {
    if (*p != ' ' && !(slashSplits && *p == '/')) continue;
    size_t length = static_cast<size_t>(p - parameter);
    if (length >= sizeof prefix || length >= capacity) break;
    std::memcpy(prefix, parameter, length);
    prefix[length] = 0;
    if (!exists(prefix)) continue;
    std::memcpy(source, prefix, length + 1);
    const char* rest = p;
    if (*rest == ' ') {
      while (*rest == ' ') ++rest;
    }
    copyStringBounded(arguments, rest, capacity);
  }
}

namespace {

// The shortcut of one "Shortcut" line, from its parameters (changed: paths get native separators).
void makeShortcut(ScriptParameters& fields) {
  // Source, subfolder, name and icon are paths; the kind and the description are not.
  for (int i = 1; i < scriptParameterCount; ++i) {
    if (i != 3) toNativeSeparators(fields[i]);
  }
  const platform::SpecialFolder location = shortcutLocation(fields[0]);

  char source[scriptTextCapacity];
  char arguments[scriptTextCapacity];
  splitShortcutSource(fields[1], source, arguments, sizeof source);
  char target[maxPathLength];
  fullPathName(source, target);

  char linkFolder[maxPathLength];
  if (!platform::specialFolderPath(location, linkFolder, sizeof linkFolder)) {
    interaction().showInfoLine("The shortcut folder of this kind is unknown on this system: no shortcut made");
    return;
  }
  bool named = appendWithSeparator(linkFolder, "", sizeof linkFolder);
  // The shortcut stays inside its special folder.
  if (leavesFolder(fields[2])) return;
  // An autostart folder is read only at its top: a subfolder would keep the program from starting.
  if (fields[2][0] != 0 && platform::shortcutSubfoldersWork(location)) {
    named = named && appendWithSeparator(linkFolder, fields[2], sizeof linkFolder);
  }
  char linkFile[maxPathLength];
  copyStringBounded(linkFile, linkFolder, sizeof linkFile);
  named = named && appendStringBounded(linkFile, pointToName(fields[fields[4][0] != 0 ? 4 : 1]),
                                       sizeof linkFile);
  if (!compareExtension(linkFile, platform::shortcutExtension + 1)) {
    named = named && appendStringBounded(linkFile, platform::shortcutExtension, sizeof linkFile);
  }
  if (!named) return;
  static_cast<void>(createPath(linkFile, nullptr, true));

  char workingFolder[maxPathLength];
  copyStringBounded(workingFolder, target, sizeof workingFolder);
  removeNameFromPath(workingFolder);
  platform::ShortcutFields shortcut{target, linkFile,
                                    fields[3][0] != 0 ? fields[3] : nullptr,
                                    arguments[0] != 0 ? arguments : nullptr,
                                    fields[5][0] != 0 ? fields[5] : nullptr, workingFolder};
  static_cast<void>(platform::createShortcut(shortcut));
  if (linkFolder[0] != 0) platform::notifyFolderChanged(linkFolder);
}

}  // namespace

void createScriptShortcut(const ScriptParameters& parameters) {
  // Six 4 KiB texts: on the heap, as a static copy would add to the module's file.
  auto* copy = static_cast<ScriptParameters*>(heapAllocateChecked(sizeof(ScriptParameters)));
  std::memcpy(*copy, parameters, sizeof(ScriptParameters));
  makeShortcut(*copy);
  heapRelease(copy);
}

}  // namespace yel
