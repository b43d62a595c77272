// What the script and the run do to the system around an extraction: starting the setup and
// pre-setup programs, the temporary destination, remembered destinations, deleting files before
// extraction and creating shortcuts after it. The system calls themselves lie behind platform.h.
#pragma once

#include <cstddef>

#include "app/sfx_script.h"

namespace yel {

// ---- Programs -----------------------------------------------------------------------------------

// A command taken apart as it is started.
struct ProgramCommand {
  char file[scriptTextCapacity];        // the program (or document), without quotes
  char parameters[scriptTextCapacity];  // what follows it; may be empty
  char shownName[scriptTextCapacity];   // the command up to the end of the program's name, as
                                        // written (a leading quote included): the retry's file
  bool install;                         // an ".inf" file, started with the verb "Install"
};

// Splits a command: a quoted program name ends at its closing quote, an unquoted one at the first
// space or, where "/" is not the separator, before a "/" that follows directly (setup.exe/q:
// setup.exe and /q).
void splitProgramCommand(const char* command, ProgramCommand& out);

// Starts the setup program (`presetup` false) or the pre-setup program given by `command`, with
// the run's setupArguments appended. A pre-setup program that does not exist (neither as named nor
// with ".exe") is not started. The run waits for a pre-setup program, and for the setup program in
// TempMode or with /yel:setupexit (its exit code is kept in RunState). A program that cannot be started is passed over; only a run that is not silent lets
// the system show why (the retry with the system's messages).
void launchProgram(const char* command, bool presetup);

// ---- Destinations -------------------------------------------------------------------------------

// A new temporary destination: the system's temporary folder and "YelSFX" with the first number
// from 0 on that names nothing yet. False when there is no temporary folder.
[[nodiscard]] bool makeTempDestination(char* out, size_t capacity);
// Removes the temporary destination at the end of a TempMode run: the current folder, when its
// name begins with "YelSFX", the TempMode question was not declined and the destination is not
// to be kept (keepDestination), with all its contents.
void removeTempFolder();

// The name under which the destination of a script path is remembered: the path with every ":",
// "\\" and "/" as "%" (D:\\Apps\\Tool gives D%%Apps%Tool).
void savedPathValueName(const char* scriptPath, char* out, size_t capacity);
// Remembers `destination` for the script's path (with SavePath only); failures are passed over.
void saveDestination(const char* destination);
// Replaces `path` (a buffer of maxPathLength) by the destination remembered for it, if any (with
// SavePath only).
void loadSavedDestination(char* path);

// ---- Deletions and shortcuts ------------------------------------------------------------------

// Whether `folder`, in any spelling ("C:\\", "C:\\.", "\\\\server\\share\\", "/", "//", "/.."), is
// the root of its drive, share or file system. A folder whose full path cannot be made counts as
// a root.
[[nodiscard]] bool isRootFolder(const char* folder);

// The "Delete" command in the destination (the current folder): deletes the files and folders
// that `value` matches (wildcards allowed). A relative value stays inside the destination (a ".."
// step refuses the command); an absolute one is taken as it is. A wildcard that matches a folder
// where the folder searched, or the destination, is a root stops the command. What cannot be
// deleted is moved to "name.N.tmp" and, where the system can, deleted when it restarts.
void deleteMatching(const char* value);

// The source and the arguments of a shortcut's parameter 2: a quoted source ends at its closing
// quote and the rest are the arguments; an unquoted one that names nothing is cut at the space (or,
// where "/" is not the separator, the "/") after its longest prefix that names a file or folder.
void splitShortcutSource(const char* parameter, char* source, char* arguments, size_t capacity);

// The "Shortcut" command in the destination (the current folder), with its six parameters: kind
// of location (P programs, S start menu, T startup, else desktop), source with arguments,
// subfolder (no ".." step: the shortcut stays in its folder), description, name, icon file.
void createScriptShortcut(const ScriptParameters& parameters);

// On systems whose separator is "/": every "\\" of a script's path as "/" (scripts are written
// with Windows paths). Elsewhere nothing changes.
void toNativeSeparators(char* path);

}  // namespace yel
