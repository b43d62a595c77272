// The operating-system boundary. Everything above this header calls these functions and never a
// system header; src/platform/win32/ implements them with the Win32 API, src/platform/posix/ with
// POSIX calls (see the rules at the end of this comment).
//
// Conventions:
//  - Narrow names are NUL-terminated text in the "ANSI code page" of the system; wide names are
//    NUL-terminated UTF-16 (`WideChar`). Where a call takes both, the wide name is used when it is
//    given and not empty and the system is of the NT family (Win32); otherwise the narrow one.
//  - File times are 64-bit counts of 100 ns since 1601-01-01 UTC (the Windows FILETIME value).
//  - Functions report failure by their result and leave the reason in `lastError()`.
//
// POSIX rules: the ANSI code page is UTF-8 and has no lead bytes (UTF-8 continuation bytes never
// equal '\\' or '/', so byte scanning is safe); the OEM code page is CP437; the native separator is
// '/'; attributes map to mode bits (read-only = no write bit, folder = directory); there are no
// short names, security descriptors or streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yel {

using WideChar = char16_t;

namespace platform {

// ---- Separators ------------------------------------------------------------------------------

#ifdef _WIN32
inline constexpr char nativeSeparator = '\\';
inline constexpr bool ansiIsUtf8 = false;
#else
inline constexpr char nativeSeparator = '/';
// The ANSI code page is UTF-8 (see the POSIX rules above).
inline constexpr bool ansiIsUtf8 = true;
#endif

// ---- Errors and process -----------------------------------------------------------------------

uint32_t lastError();
void setLastError(uint32_t code);

// System error values the portable code tests for (Win32 numbering on every platform).
inline constexpr uint32_t errorFileNotFound = 2;
inline constexpr uint32_t errorPathNotFound = 3;
inline constexpr uint32_t errorAccessDenied = 5;
inline constexpr uint32_t errorSharingViolation = 32;
inline constexpr uint32_t errorDiskFull = 112;
inline constexpr uint32_t errorAlreadyExists = 183;
inline constexpr uint32_t errorFilenameTooLong = 206;
inline constexpr uint32_t errorInvalidName = 123;
// A link stood where a name beneath the destination needed a real folder or entry.
inline constexpr uint32_t errorStoppedAtLink = 681;

[[noreturn]] void exitProcess(int code);

// Whole command line of the process as the system keeps it (Win32: GetCommandLineA). On POSIX it is
// rebuilt from argv by `setCommandLine`, which the entry point calls first.
const char* commandLine();
void setCommandLine(int argc, char** argv);

// Full path of the running program's file; false when it does not fit.
[[nodiscard]] bool modulePath(char* out, size_t capacity);

// Keeps the process's memory out of crash images for the rest of its life: called before a
// password enters the process, so that no core dump or error report carries it away. POSIX: the
// process is no longer dumpable and its core size limit is 0. Win32: no error report is made
// (SEM_NOGPFAULTERRORBOX) and, where the system offers it, none would hold the heap.
void disableCrashDumps();

// Large pages: a block that is read all over (the PPM model's memory) costs an address
// translation miss on most of its accesses with small pages. `adviseLargePages` asks the system to
// back the block with large pages where it can; a hint that changes nothing for the program.
// POSIX (Linux): madvise(MADV_HUGEPAGE) on the whole large pages inside the block, which should
// therefore start at a multiple of largePageAlignment. Win32: nothing (large pages there need a
// privilege that installers do not have), so no alignment is asked for there.
#ifdef _WIN32
inline constexpr size_t largePageAlignment = 0;
#else
inline constexpr size_t largePageAlignment = size_t{2} << 20;
#endif
void adviseLargePages(void* memory, size_t size);

bool setEnvironmentVariable(const char* name, const char* value);
// Copies the value; false when the variable is not set or does not fit.
[[nodiscard]] bool getEnvironmentVariable(const char* name, char* out, size_t capacity);

// Major version of the NT family (e.g. 6, 10); 0 for any other system. POSIX answers 10 so that the
// wide-name paths are taken wherever a wide name exists.
int systemMajorVersion();

// ---- Code pages --------------------------------------------------------------------------------

// Whether the ANSI code page has characters of more than one byte, and which bytes lead them.
bool ansiIsMultiByte();
bool isAnsiLeadByte(uint8_t byte);

// ANSI <-> UTF-16 of a whole NUL-terminated string; capacity counts the destination's units or
// bytes including the terminator. False (and an empty destination when capacity > 0) when the
// result does not fit or the text cannot be converted.
[[nodiscard]] bool ansiToWide(const char* source, WideChar* out, size_t capacity);
[[nodiscard]] bool wideToAnsi(const WideChar* source, char* out, size_t capacity);

// OEM <-> ANSI of a NUL-terminated string, writing at most capacity bytes including the terminator
// (the result is cut, never overrun). Source and destination may be the same buffer only when the
// conversion cannot grow the text (Win32 single-byte pages); POSIX converts through a copy.
void oemToAnsi(const char* source, char* out, size_t capacity);
void ansiToOem(const char* source, char* out, size_t capacity);

// Upper case of one OEM character (OEM -> ANSI, upper case, back to OEM).
uint8_t upperOemChar(uint8_t c);
// Upper case of one ANSI byte, the way CharUpperA treats a single character.
uint8_t upperAnsiChar(uint8_t c);

// Case-insensitive comparison of two texts in the user's locale, each given with its length
// (-1 for NUL-terminated). Result: negative, 0 or positive.
int compareNoCase(const char* a, int lengthA, const char* b, int lengthB);

// ---- Time ------------------------------------------------------------------------------------

struct CalendarTime {
  int year, month, day, hour, minute, second, milliseconds;
  int dayOfWeek;  // 0 = Sunday
};

[[nodiscard]] bool fileTimeToLocalFileTime(uint64_t utc, uint64_t* local);
[[nodiscard]] bool localFileTimeToFileTime(uint64_t local, uint64_t* utc);
[[nodiscard]] bool fileTimeToCalendar(uint64_t fileTime, CalendarTime* out);
[[nodiscard]] bool calendarToFileTime(const CalendarTime& in, uint64_t* fileTime);
uint64_t currentFileTime();

// ---- Files -----------------------------------------------------------------------------------

using FileHandle = intptr_t;
inline constexpr FileHandle invalidFileHandle = -1;

enum class SeekOrigin { start, current, end };

// Opens an existing file for reading (and writing with `update`), sharing reads (and writes with
// `shareWrite`), with the sequential-scan hint.
[[nodiscard]] FileHandle openFile(const char* name, const WideChar* wideName, bool update,
                                  bool shareWrite);
// Creates or truncates a file for reading and writing, sharing reads only.
[[nodiscard]] FileHandle createFile(const char* name, const WideChar* wideName);
bool closeFile(FileHandle handle);
// One system read or write call; *done receives the count transferred.
[[nodiscard]] bool readFile(FileHandle handle, void* buffer, uint32_t size, uint32_t* done);
[[nodiscard]] bool writeFile(FileHandle handle, const void* data, uint32_t size, uint32_t* done);
// Moves the position; *position (when given) receives the new absolute position.
[[nodiscard]] bool seekFile(FileHandle handle, int64_t offset, SeekOrigin origin,
                            int64_t* position);
[[nodiscard]] bool setEndOfFile(FileHandle handle);
// The handle is a character device or a pipe.
bool isDeviceHandle(FileHandle handle);
// Sets the times of an open file; a null pointer leaves that time unchanged.
bool setFileTimes(FileHandle handle, const uint64_t* modified, const uint64_t* created,
                  const uint64_t* accessed);

// Attribute bits (Win32 values).
inline constexpr uint32_t attributeReadOnly = 0x01;
inline constexpr uint32_t attributeHidden = 0x02;
inline constexpr uint32_t attributeSystem = 0x04;
inline constexpr uint32_t attributeDirectory = 0x10;
inline constexpr uint32_t attributeArchive = 0x20;
// A link: symbolic link, junction. Reported by getAttributesBeneath for links only (Windows keeps
// other reparse points, such as cloud placeholders, that are the entry itself and not a link).
inline constexpr uint32_t attributeReparsePoint = 0x400;
inline constexpr uint32_t invalidAttributes = 0xFFFFFFFF;

[[nodiscard]] uint32_t getAttributes(const char* name, const WideChar* wideName);
// The attributes of the entry at `name` itself: a link (symbolic link, junction) reports
// attributeReparsePoint, with the directory bit where the system gives it one, and never what it
// leads to.
[[nodiscard]] uint32_t getEntryAttributes(const char* name);
bool setAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
[[nodiscard]] bool createDirectory(const char* name, const WideChar* wideName);
bool deleteFile(const char* name, const WideChar* wideName);
bool removeDirectory(const char* name, const WideChar* wideName);
[[nodiscard]] bool moveFile(const char* from, const WideChar* wideFrom, const char* to,
                            const WideChar* wideTo);
// Sets times by name; opens folders too. A null pointer leaves that time unchanged.
bool setTimesByName(const char* name, const WideChar* wideName, const uint64_t* modified,
                    const uint64_t* created, const uint64_t* accessed);
// Absolute form of a name; false when it fails or does not fit.
[[nodiscard]] bool fullPathName(const char* name, char* out, size_t capacity);

[[nodiscard]] bool currentFolder(char* out, size_t capacity);
[[nodiscard]] bool setCurrentFolder(const char* name, const WideChar* wideName);
// The system's folder for temporary files, with a trailing separator.
[[nodiscard]] bool tempFolder(char* out, size_t capacity);

// ---- Names beneath the destination -------------------------------------------------------------
// Extraction writes only beneath its destination, which is the current folder (the installer and
// `yelpack x -o` make the destination current before the run). These calls take a name relative to
// it and never follow a link (symbolic link, junction) that lies beneath it; the run itself never
// makes links, so none is trusted, whoever put it there:
//  - a name that could leave the destination (empty, rooted, with a drive or a ".." step) fails
//    with errorInvalidName;
//  - a link where a folder of the name should be fails the call with errorStoppedAtLink;
//  - a link at the name itself is an entry of its own, never what it points to: its attributes
//    carry attributeReparsePoint, createFileBeneath and deleteFileBeneath replace or remove the
//    link, and the calls that change an existing entry (attributes, times) refuse it with
//    errorStoppedAtLink.
// The destination itself may well have been reached through links: the user chose it.
// POSIX opens each folder of the name relative to the one before it (openat2 confined beneath the
// current folder where the kernel has it), so no link can be slipped in between a check and its
// use. Win32 checks each existing component from the destination down before the call.

uint32_t getAttributesBeneath(const char* name, const WideChar* wideName);
bool setAttributesBeneath(const char* name, const WideChar* wideName, uint32_t attributes);
bool createDirectoryBeneath(const char* name, const WideChar* wideName);
// createFile beneath the destination. Nothing is written through a link: a link at the name is
// replaced by the new file, and so is a file with more than one name (a hard link, whose data is
// shared with a name elsewhere).
FileHandle createFileBeneath(const char* name, const WideChar* wideName);
// A new file beneath the destination, for reading and writing: fails with errorAlreadyExists when
// anything stands at the name (a link included), so it never opens what was there before.
FileHandle createNewFileBeneath(const char* name, const WideChar* wideName);
// Renames the file `from` to `to`, both beneath the destination, replacing what stands at `to` in
// one step: a file (a read-only one is refused, as by name), a link or a file with more than one
// name (the name only: nothing is written through it). A folder at `to`, or a link at `from`, is
// refused.
bool renameBeneath(const char* from, const WideChar* wideFrom, const char* to,
                   const WideChar* wideTo);
// deleteFile beneath the destination (folders and read-only files are refused); a link at the name
// is removed itself, whatever it points to.
bool deleteFileBeneath(const char* name, const WideChar* wideName);
// Deletes whatever the name holds: a file (read-only or not), a link (never what it points to), or
// a folder with everything in it, the links inside removed as links. False when anything stayed.
bool deleteTreeBeneath(const char* name, const WideChar* wideName);
// setTimesByName beneath the destination.
bool setTimesBeneath(const char* name, const WideChar* wideName, const uint64_t* modified,
                     const uint64_t* created, const uint64_t* accessed);

// ---- Folder enumeration ---------------------------------------------------------------------

struct FoundEntry {
  WideChar name[1024];   // name of the entry (no folder part), UTF-16
  char shortName[16];    // alternate 8.3 name in the ANSI code page, empty when there is none
  uint64_t size;
  uint32_t attributes;
  uint64_t creationTime, accessTime, writeTime;  // UTC file times
};

using SearchHandle = intptr_t;
inline constexpr SearchHandle invalidSearchHandle = -1;

// Starts a search with a mask whose name part may hold "*" and "?" (matched the way the system
// matches them: on POSIX through the same wildcard rules as the portable code), returns the first
// entry ("." and ".." included where the system reports them).
[[nodiscard]] SearchHandle findFirst(const WideChar* mask, FoundEntry* out);
[[nodiscard]] bool findNext(SearchHandle handle, FoundEntry* out);
void findClose(SearchHandle handle);

// ---- Security descriptors and streams (NTFS extras) ------------------------------------------

// The file system keeps security descriptors and alternate data streams (the NT family). POSIX
// answers false: extraction passes those sub-blocks over there.
bool keepsNtfsExtras();
// Enables one privilege of the process token by name ("SeSecurityPrivilege" ...); true when the
// system reports it enabled without error.
[[nodiscard]] bool enablePrivilege(const char* privilegeName);
// Applies a self-relative security descriptor of `size` bytes: owner, group and discretionary
// list, plus the system list with `withSystemList`. A descriptor that is not valid, or longer
// than `size`, is refused without calling the system.
[[nodiscard]] bool setFileSecurity(const char* name, const WideChar* wideName,
                                   const uint8_t* descriptor, uint32_t size, bool withSystemList);

// ---- Programs, shortcuts and the user's folders (the installer's actions) --------------------

// Expands %NAME% references to environment variables the way the system does: a name that is not
// set stays as written. False (and an empty result) when the result does not fit.
[[nodiscard]] bool expandEnvironmentStrings(const char* text, char* out, size_t capacity);

// The module carries a dialog template of this name (Win32 resources; POSIX: never).
bool hasDialogResource(const char* name);

using ProcessHandle = intptr_t;
inline constexpr ProcessHandle noProcess = 0;
// Started, but no process to wait for (a document handed to a program that was running already).
inline constexpr ProcessHandle startedWithoutProcess = -1;

// Programs started through the shell by their association (Win32) need a moment before a file
// they open may go: the installer then waits a little (see launchProgram). POSIX starts programs
// directly and waits for nothing.
#ifdef _WIN32
inline constexpr bool startsThroughShell = true;
#else
inline constexpr bool startsThroughShell = false;
#endif

// Starts `file` with the parameter text `parameters` (may be empty), in the current folder, with
// the environment of this process. Win32: ShellExecuteEx with `verb` (null: the default action),
// showing no system message unless `systemMessages`. POSIX: the file itself, found through PATH
// when its name has no "/", with the parameters split into arguments at unquoted blanks (double
// quotes group and are dropped; no shell); a regular file named with a path that has no execute
// bit (archives keep none) gets them where it is readable; `verb` and `systemMessages` are not
// used. noProcess when it could not be started.
[[nodiscard]] ProcessHandle startProgram(const char* file, const char* parameters, const char* verb,
                                         bool systemMessages);
// Waits until the process has ended. Win32 first waits up to 2 s for it to be idle for input, then
// waits in steps of 100 ms, taking one waiting window message out of the queue (unhandled) after
// each step, so that the queue does not fill. True when the process's exit code is in *exitCode
// (POSIX: a process ended by a signal gives 128 and the signal's number); false without a process
// to wait for (a document handed to a running program) or when the system cannot tell.
bool waitForProcess(ProcessHandle process, uint32_t* exitCode);
// Releases the handle (the process runs on; POSIX reaps it when it has already ended).
void closeProcess(ProcessHandle process);
void sleepMilliseconds(uint32_t milliseconds);

// The destinations remembered for script paths: Win32 keeps them as string values of the key
// "Software\Ostrel SFX" of the current user; POSIX in the file "yelsfx/saved-paths" of the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), one "name<TAB>destination" per line.
[[nodiscard]] bool loadSavedPath(const char* valueName, char* out, size_t capacity);
bool storeSavedPath(const char* valueName, const char* destination);

// The folder programs are installed under: Win32 the "ProgramFilesDir" of the system; POSIX
// /opt for the superuser, ~/.local/opt for everyone else. False when there is none.
[[nodiscard]] bool programFilesFolder(char* out, size_t capacity);

enum class SpecialFolder { programs, startMenu, startup, desktop };
// The file-system path of a folder of the user's shell. POSIX (freedesktop): programs and the
// start menu are the user's applications folder ($XDG_DATA_HOME/applications), startup is
// $XDG_CONFIG_HOME/autostart and the desktop the user's desktop folder (XDG_DESKTOP_DIR of
// user-dirs.dirs, else ~/Desktop). False when it cannot be resolved.
[[nodiscard]] bool specialFolderPath(SpecialFolder folder, char* out, size_t capacity);
// Whether a shortcut in a subfolder of this special folder still works (POSIX: the autostart
// folder is read only at its top).
bool shortcutSubfoldersWork(SpecialFolder folder);

// The extension of shortcut files: ".lnk" (shell links) or ".desktop" (freedesktop entries).
#ifdef _WIN32
inline constexpr char shortcutExtension[] = ".lnk";
#else
inline constexpr char shortcutExtension[] = ".desktop";
#endif

struct ShortcutFields {
  const char* target;         // full path of the program or document
  const char* linkFile;       // the shortcut file to write
  const char* description;    // null when absent, as are the three below
  const char* arguments;
  const char* iconFile;
  const char* workingFolder;
};
// Writes the shortcut file. Win32: a shell link. POSIX: a freedesktop application entry (Exec with
// the target and the arguments split as startProgram splits them, Path, Comment, Icon), made
// executable so that desktops start it.
[[nodiscard]] bool createShortcut(const ShortcutFields& fields);
// Tells the shell that the folder's contents changed (POSIX: nothing needs telling).
void notifyFolderChanged(const char* folder);

// Deletes what `path` holds: a file (read-only or not), a link (never what it points to), or a
// folder with everything in it. False when anything stayed.
bool deleteTree(const char* path);
// Marks a file for deletion when the system restarts (Win32, NT family); POSIX has no such thing.
bool deleteAtRestart(const char* path);

// ---- Terminal (the Linux module, yelpack, and console runs on Windows) ----------------------

enum class StandardStream { input = 0, output = 1, error = 2 };

bool isTerminal(StandardStream stream);
void writeText(StandardStream stream, const char* text);
// Reads one line from standard input without its line end; false at end of input. With `echo`
// false and a terminal on standard input, the typed characters are not shown.
[[nodiscard]] bool readLine(char* out, size_t capacity, bool echo);
// Width of the terminal on standard output in columns, or 0 when it is not a terminal.
int terminalWidth();
// Calls `handler` when the user or the system asks the process to stop: Ctrl-C, and on POSIX
// SIGTERM, SIGHUP and SIGQUIT, on Windows Ctrl-Break and the console's close, logoff and shutdown
// events (the system ends the process soon after those, so the call waits there for the run to
// end itself). The handler runs in a signal context or on another thread: it may only set a flag.
// While a handler is set, POSIX ignores SIGPIPE: a write to a closed pipe fails instead of ending
// the process (a program started from here must get the default back). Null restores the default
// for all of them.
void setStopHandler(void (*handler)());
// A clock for intervals, in milliseconds.
uint64_t monotonicMilliseconds();

}  // namespace platform
}  // namespace yel
