// The questions asked during the extraction: password, next volume, replace and rename, and the
// write-error retry. Each is a modal dialog owned by the start dialog.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

#include "platform/platform.h"
#include "run/messages.h"
#include "ui/win32/dialog_support.h"
#include "ui/win32/front_end.h"
#include "util/paths.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel::win32 {

namespace {

// GETPASSWORD1
constexpr int idPasswordName = 102;
// Control ids belong to each dialog template, so the same numbers recur below for the other
// dialogs.
constexpr int idPassword = 101;
// ASKNEXTVOL
constexpr int idVolumeName = 101;
constexpr int idVolumeBrowse = 102;
// REPLACEFILEDLG
constexpr int idReplaceName = 101;
constexpr int idOldIcon = 102;
constexpr int idNewIcon = 103;
constexpr int idOldSize = 104;
constexpr int idNewSize = 105;
constexpr int idOldTime = 106;
constexpr int idNewTime = 107;
constexpr int idYes = 108;
constexpr int idNo = 109;
constexpr int idRename = 110;
constexpr int idYesToAll = 111;
constexpr int idNoToAll = 112;
constexpr int idReplaceCancel = 113;
// RENAMEDLG
constexpr int idOldName = 101;
constexpr int idNewName = 102;

// Every question runs modally, owned by the start dialog. Waiting information lines are flushed
// first, so the window shows every line written before the question. The dialog procedure receives
// parameter as the WM_INITDIALOG lParam. The result is the value given to EndDialog, or -1 when
// the dialog cannot be created.
INT_PTR run(const wchar_t* templateName, DLGPROC procedure, const void* parameter) {
  flushInfoLines();
  return DialogBoxParamW(windows().instance, templateName, windows().startDialog, procedure,
                         reinterpret_cast<LPARAM>(parameter));
}

// Returns false for any other command, so the procedure answers FALSE and default handling goes
// on. OK ends the dialog with 1 and Cancel with 0; the prompt functions test for 1.
bool endOnOkCancel(HWND dialog, WPARAM wParam) {
  if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return false;
  EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
  return true;
}

// ---- Password --------------------------------------------------------------------------------

struct PasswordQuestion {
  EntryName name;
  char* out;
  size_t capacity;
};

INT_PTR CALLBACK passwordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localiseDialog(dialog, message, "GETPASSWORD1");
  // Later messages do not carry lParam, so the pointer is kept from WM_INITDIALOG. The question
  // lives on the caller's stack for as long as the modal dialog runs.
  static PasswordQuestion* question;
  if (message == WM_INITDIALOG) {
    question = reinterpret_cast<PasswordQuestion*>(lParam);
    setItemText(dialog, idPasswordName, question->name);
    // The capacity includes the terminator: with capacity 128 the field takes at most 127
    // characters.
    SendDlgItemMessageW(dialog, idPassword, EM_LIMITTEXT, question->capacity - 1, 0);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // A zero result (empty field or failure) leaves out as an empty string. The text is read
    // before endOnOkCancel closes the dialog.
    if (GetDlgItemTextA(dialog, idPassword, question->out, static_cast<int>(question->capacity)) <= 0) {
      question->out[0] = 0;
    }
    SetDlgItemTextW(dialog, idPassword, L"");
  }
  return message == WM_COMMAND && endOnOkCancel(dialog, wParam);
}

// ---- Next volume -----------------------------------------------------------------------------

struct VolumeQuestion {
  char* name;
  size_t capacity;
};

// Starts the open dialog from the field's current text and writes the chosen path back into the
// field. question.name doubles as the dialog's file buffer.
void browseForVolume(HWND dialog, VolumeQuestion& question) {
  char title[256], allFiles[256];
  copyStringBounded(title, loadText(msgNextVolume), sizeof title);
  copyStringBounded(allFiles, loadText(msgAllFiles), sizeof allFiles);
  GetDlgItemTextA(dialog, idVolumeName, question.name, static_cast<int>(question.capacity));
  const char* namePart = pointToName(question.name);
  // Filter list: the name itself, then all files; each entry ends with a terminator, the list with
  // a second one.
  char filter[maxPathLength * 2 + 300];
  size_t used = 0;
  // Each entry is copied with its terminator. An entry that would leave no byte for the list's
  // final terminator is dropped. For a name part "x.r01" the list becomes "x.r01", "x.r01", the
  // all-files label and "*", each ending in a zero, then one more zero.
  auto add = [&](const char* text) {
    size_t length = std::strlen(text) + 1;
    if (used + length + 1 > sizeof filter) return;
    std::memcpy(filter + used, text, length);
    used += length;
  };
  add(namePart);
  add(namePart);
  add(allFiles);
  add("*");
  filter[used] = 0;
  char folder[maxPathLength];
  // pointToName returns a pointer past any folder part. When the name carries a folder, the dialog
  // takes its start from it. Otherwise the current folder is the start, or no start folder at all
  // if it cannot be read.
  bool hasFolder = namePart != question.name;
  if (hasFolder || !platform::currentFolder(folder, sizeof folder)) folder[0] = 0;
  // At most two tries. A name the dialog rejects as invalid is cleared and the dialog opens once
  // more. A cancel or any other failure leaves the field untouched.
  for (int attempt = 0; attempt < 2; ++attempt) {
    OPENFILENAMEA open = {};
    open.lStructSize = sizeof open;
    open.hwndOwner = dialog;
    open.lpstrFilter = filter;
    open.lpstrFile = question.name;
    open.nMaxFile = static_cast<DWORD>(question.capacity);
    open.lpstrInitialDir = folder[0] != 0 ? folder : nullptr;
    open.lpstrTitle = title;
    open.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
    if (GetOpenFileNameA(&open)) {
      SetDlgItemTextA(dialog, idVolumeName, question.name);
      return;
    }
    if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return;
    question.name[0] = 0;  // a name the dialog refuses: once more with none
  }
}

INT_PTR CALLBACK volumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localiseDialog(dialog, message, "ASKNEXTVOL");
  static VolumeQuestion* question;
  if (message == WM_INITDIALOG) {
    question = reinterpret_cast<VolumeQuestion*>(lParam);
    SetDlgItemTextA(dialog, idVolumeName, question->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  // Browsing keeps the dialog open. OK copies the field into the caller's buffer before the dialog
  // ends.
  if (LOWORD(wParam) == idVolumeBrowse) {
    browseForVolume(dialog, *question);
    return TRUE;
  }
  if (LOWORD(wParam) == IDOK) {
    GetDlgItemTextA(dialog, idVolumeName, question->name, static_cast<int>(question->capacity));
  }
  return endOnOkCancel(dialog, wParam);
}

// ---- Replace ---------------------------------------------------------------------------------

struct ReplaceQuestion {
  EntryName existing;
  uint64_t newSize;
  // Packed DOS date in the high 16 bits and time in the low 16, split that way at the conversion
  // below.
  uint32_t newDosTime;
  // Set by initReplace and shown for both files; replaceProc destroys it when a choice ends the
  // dialog.
  HICON icon;
};

// "modified on <date> <time>" for a local time.
void showTime(HWND dialog, int id, const SYSTEMTIME& time) {
  wchar_t date[51], clock[51], label[256], text[400];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, date, 51) <= 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, 51) <= 0) clock[0] = 0;
  loadWideText(msgModifiedOn, label, 256);
  // At most 255 + 50 + 50 characters plus two spaces and the terminator, 358 in all, so text's 400
  // suffice.
  wsprintfW(text, L"%s %s %s", label, date, clock);
  SetDlgItemTextW(dialog, id, text);
}

void showSize(HWND dialog, int id, uint64_t size) {
  wchar_t number[40], label[256], text[300];
  formatNumber(size, number, 40);
  loadWideText(msgBytes, label, 256);
  // 39 + 255 characters plus a space and the terminator, 296, fit text's 300.
  wsprintfW(text, L"%s %s", number, label);
  SetDlgItemTextW(dialog, id, text);
}

void initReplace(HWND dialog, ReplaceQuestion& question) {
  wchar_t name[maxPathLength];
  if (question.existing.wide != nullptr) {
    lstrcpynW(name, wideText(question.existing.wide), maxPathLength);
  } else {
    ansiToWideText(question.existing.ansi, name, maxPathLength);
  }
  // Entry names may use forward slashes. They become backslashes before the name is shown and
  // passed to the shell and file search.
  for (wchar_t* p = name; *p != 0; ++p) {
    if (*p == L'/') *p = L'\\';
  }
  SetDlgItemTextW(dialog, idReplaceName, name);
  SHFILEINFOW info = {};
  question.icon = nullptr;
  if (SHGetFileInfoW(name, 0, &info, sizeof info, SHGFI_ICON) != 0) question.icon = info.hIcon;
  SendDlgItemMessageW(dialog, idOldIcon, STM_SETICON, reinterpret_cast<WPARAM>(question.icon), 0);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(name, &found);
  // When the existing file cannot be found, only its name and icon are shown. The new file's time
  // and size stay empty as well.
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  FILETIME local;
  SYSTEMTIME time;
  // The file's write time is UTC and is made local. The DOS time below is already local, so it
  // goes straight to a SYSTEMTIME.
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time)) {
    showTime(dialog, idOldTime, time);
  }
  bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder) {
    // High and low halves joined: high 1 with low 0 gives 4294967296 bytes.
    showSize(dialog, idOldSize, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  }
  SendDlgItemMessageW(dialog, idNewIcon, STM_SETICON, reinterpret_cast<WPARAM>(question.icon), 0);
  FILETIME dosTime;
  if (DosDateTimeToFileTime(static_cast<WORD>(question.newDosTime >> 16),
                            static_cast<WORD>(question.newDosTime & 0xFFFF), &dosTime) &&
      FileTimeToSystemTime(&dosTime, &time)) {
    showTime(dialog, idNewTime, time);
  }
  // A folder's new size is shown only when it is not zero.
  if (!folder || question.newSize != 0) showSize(dialog, idNewSize, question.newSize);
}

INT_PTR CALLBACK replaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localiseDialog(dialog, message, "REPLACEFILEDLG");
  static ReplaceQuestion* question;
  if (message == WM_INITDIALOG) {
    question = reinterpret_cast<ReplaceQuestion*>(lParam);
    initReplace(dialog, *question);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  using Choice = Interaction::ReplaceChoice;
  Choice choice;
  switch (LOWORD(wParam)) {
    case idYes: choice = Choice::yes; break;
    case idNo: choice = Choice::no; break;
    case idYesToAll: choice = Choice::yesToAll; break;
    case idRename: choice = Choice::rename; break;
    case idNoToAll: choice = Choice::noToAll; break;
    case idReplaceCancel:
    // Closing the window sends IDCANCEL, so it counts as cancel too.
    case IDCANCEL: choice = Choice::cancel; break;
    default: return FALSE;
  }
  if (question->icon != nullptr) DestroyIcon(question->icon);
  question->icon = nullptr;
  // Ending with the choice plus one keeps every choice above 0 and -1. promptReplace subtracts one
  // again: a choice whose value is 2 ends the dialog with 3.
  EndDialog(dialog, static_cast<INT_PTR>(choice) + 1);
  return TRUE;
}

// ---- Rename ----------------------------------------------------------------------------------

struct RenameQuestion {
  EntryName current;
  WideChar* wide;
};

INT_PTR CALLBACK renameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localiseDialog(dialog, message, "RENAMEDLG");
  static RenameQuestion* question;
  if (message == WM_INITDIALOG) {
    question = reinterpret_cast<RenameQuestion*>(lParam);
    // Both fields start with the current name, which the user then edits in the new-name field.
    setItemText(dialog, idOldName, question->current);
    setItemText(dialog, idNewName, question->current);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    // The reply is written only to the wide buffer, renameCapacity characters long. An empty field
    // leaves it empty.
    if (GetDlgItemTextW(dialog, idNewName, wideText(question->wide), renameCapacity) <= 0) {
      question->wide[0] = 0;
    }
  }
  return message == WM_COMMAND && endOnOkCancel(dialog, wParam);
}

}  // namespace

bool FrontEnd::promptPassword(char* out, size_t capacity, EntryName fileName) {
  PasswordQuestion question = {fileName, out, capacity};
  // True only for OK. Cancel gives 0 and a dialog that could not be created gives -1.
  return run(L"GETPASSWORD1", passwordProc, &question) == 1;
}

bool FrontEnd::promptNextVolume(char* name, size_t capacity) {
  VolumeQuestion question = {name, capacity};
  return run(L"ASKNEXTVOL", volumeProc, &question) == 1;
}

Interaction::ReplaceChoice FrontEnd::promptReplace(EntryName existing, uint64_t newSize,
                                                   uint32_t newDosTime) {
  ReplaceQuestion question = {existing, newSize, newDosTime, nullptr};
  INT_PTR result = run(L"REPLACEFILEDLG", replaceProc, &question);
  // Only a dialog that was never created can give a result of 0 or below here.
  if (result <= 0) return ReplaceChoice::notShown;
  return static_cast<ReplaceChoice>(result - 1);
}

bool FrontEnd::promptRename(EntryName current, char*, WideChar* wide, size_t) {
  RenameQuestion question = {current, wide};
  return run(L"RENAMEDLG", renameProc, &question) == 1;
}

bool FrontEnd::promptRetryWrite(const char* text) {
  wchar_t wide[formatTextLimit];
  ansiToWideText(text, wide, formatTextLimit);
  // Retry answers true; Cancel, or closing the box, answers false.
  return messageBox(wide, msgError, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

}  // namespace yel::win32
