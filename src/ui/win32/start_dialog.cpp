// The start dialog, the licence dialog, the information window and the progress bar, and the
// module's run around them.
//
// The start dialog is the run's main loop. Its initialisation reads the archive comment and runs
// the script passes up to the licence and the temporary-folder question; Install enters the
// destination and extracts inside the button's handler, pumping the message queue between reads
// and writes (Interaction::pump), so the dialog repaints and Cancel works while an entry is
// written. Cancel only raises the run's cancel state: the extraction notices it.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include <cstring>

#include "app/installer_run.h"
#include "platform/platform.h"
#include "run/error_reporter.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "ui/win32/dialog_support.h"
#include "ui/win32/front_end.h"
#include "ui/win32/html_view.h"
#include "ui/win32/win32_interaction.h"
#include "util/sizes.h"
#include "util/strings.h"

namespace yel {

namespace win32 {

namespace {

// Controls of the start dialog.
constexpr int idInstall = IDOK;
constexpr int idCancel = IDCANCEL;
constexpr int idDestination = 101;
constexpr int idBrowse = 102;
constexpr int idInfo = 103;
constexpr int idProgress = 104;
constexpr int idPicture = 105;
// Controls of the licence dialog.
constexpr int idLicencePicture = 102;
constexpr int idLicenceText = 101;

// SHACF_FILESYS_ONLY of the shell helpers (shlwapi.h).
constexpr DWORD autoCompleteFileSystemOnly = 0x10;
constexpr COLORREF errorColour = RGB(160, 0, 0);
constexpr LPARAM endOfText = 100000000;
constexpr int infoTextLimit = 4194304;
// The queue is looked at this often at most while the extraction runs.
constexpr uint32_t pumpIntervalMs = 40;

FrontEnd frontEnd;
// The start text over control 103 (until the first line of the information window) and the
// licence over the licence dialog's text.
HtmlView startView;
HtmlView licenceView;

// The start dialog as the script passes see it: its title and its destination field.
class StartWindow final : public ShownWindow {
 public:
  explicit StartWindow(HWND dialog) : dialog_(dialog) {}
  void setTitle(const char* title) override {
    ShownWindow::setTitle(title);
    if (title[0] != 0) SetWindowTextA(dialog_, title);
  }
  void setDestination(const char* path) override {
    ShownWindow::setDestination(path);
    SetDlgItemTextA(dialog_, idDestination, path);
  }
  void addDestinationChoice(const char* path) override {
    SendDlgItemMessageA(dialog_, idDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
  }

 private:
  HWND dialog_;
};

// During the extraction the information window takes its normal lines in batches, one insertion
// and one redraw per pump: a rich edit control that redraws at every change would cost more than
// writing the entry's file.
constexpr size_t pendingCapacity = 16384;
wchar_t pendingLines[pendingCapacity];
size_t pendingLength = 0;

void insertText(HWND info, const wchar_t* text) {
  SendMessageW(info, EM_SETSEL, endOfText, endOfText);
  SendMessageW(info, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

}  // namespace

void flushInfoLines() {
  HWND info = windows().infoWindow;
  if (pendingLength == 0 || info == nullptr) return;
  pendingLines[pendingLength] = 0;
  pendingLength = 0;
  // The batch takes the normal style of the caret, set back after every error line.
  insertText(info, pendingLines);
}

namespace {

void enableItem(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

void labelClose(HWND dialog) {
  wchar_t text[256];
  loadWideText(msgClose, text, 256);
  SetDlgItemTextW(dialog, idInstall, text);
}

// Puts a rich edit control in the place of control 103; the plain edit control stays when there
// is no rich edit library.
void makeInfoWindow(HWND dialog) {
  Windows& handles = windows();
  HWND old = GetDlgItem(dialog, idInfo);
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetWindowLongPtrW(old, GWLP_ID, 0);
  // The Unicode rich edit first, so that names in any script show; the first kind of rich edit
  // control keeps text in the ANSI code page.
  static const wchar_t* const richClasses[] = {L"RichEdit20W", L"RichEdit"};
  HWND rich = nullptr;
  for (const wchar_t* richClass : richClasses) {
    rich = CreateWindowExW(
        0, richClass, L"",
        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_MULTILINE |
            ES_AUTOVSCROLL,
        r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(idInfo)), handles.instance, nullptr);
    if (rich != nullptr) break;
  }
  if (rich == nullptr) {
    SetWindowLongPtrW(old, GWLP_ID, idInfo);
    handles.infoWindow = old;
    handles.richEdit = false;
    return;
  }
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(old);
  SendMessageW(rich, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageW(rich, EM_EXLIMITTEXT, 0, infoTextLimit);
  handles.infoWindow = rich;
  handles.richEdit = true;
}

// Offers file-system completion in the destination field where the system has it.
void enableAutoComplete(HWND dialog) {
  if (platform::systemMajorVersion() < 5) return;
  HMODULE shlwapi = GetModuleHandleW(L"shlwapi.dll");
  if (shlwapi == nullptr) return;
  using AutoComplete = HRESULT(WINAPI*)(HWND, DWORD);
  auto complete = reinterpret_cast<AutoComplete>(
      reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  if (complete == nullptr) return;
  HWND combo = GetDlgItem(dialog, idDestination);
  wchar_t className[16];
  GetClassNameW(combo, className, 16);
  HWND edit = lstrcmpiW(className, L"EDIT") == 0 ? combo : FindWindowExW(combo, nullptr, L"EDIT", nullptr);
  if (edit != nullptr) complete(edit, autoCompleteFileSystemOnly);
}

void browseForDestination(HWND dialog) {
  wchar_t title[256];
  loadWideText(msgSelectDestination, title, 256);
  BROWSEINFOW info = {};
  info.hwndOwner = dialog;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (list == nullptr) return;
  wchar_t path[maxPathLength];
  if (SHGetPathFromIDListW(list, path)) SetDlgItemTextW(dialog, idDestination, path);
  CoTaskMemFree(list);
}

// The end of a run that stops in the start dialog (a listing, a test, the usage text, an error
// before the extraction): the window keeps its lines and the main button closes it. A silent run
// that shows nothing worth keeping ends at once. The focus goes to the button: on the information
// window the dialog would select all of its text.
void showCommandEnd(HWND dialog) {
  RunState& state = runState();
  flushInfoLines();
  if (state.silentMode == 1 && state.errorCount == 0) {
    EndDialog(dialog, 1);
    return;
  }
  state.extractionFinished = 1;
  labelClose(dialog);
  enableItem(dialog, idBrowse, false);
  enableItem(dialog, idDestination, false);
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, idInstall)), TRUE);
}

// A listing's columns line up only in a font whose characters are all as wide: the dialog's font
// at its size, with a fixed pitch.
void useListFont(HWND dialog) {
  Windows& handles = windows();
  LOGFONTW font = {};
  auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  if (dialogFont == nullptr || GetObjectW(dialogFont, sizeof font, &font) == 0) return;
  font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  lstrcpyW(font.lfFaceName, L"Courier New");
  handles.listFont = CreateFontIndirectW(&font);
  if (handles.listFont != nullptr) {
    SendMessageW(handles.infoWindow, WM_SETFONT, reinterpret_cast<WPARAM>(handles.listFont), FALSE);
  }
}

// False when the focus has been placed here.
bool initStartDialog(HWND dialog) {
  Windows& handles = windows();
  RunState& state = runState();
  handles.startDialog = dialog;
  if (handles.icon != nullptr) SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(handles.icon));
  showPicture(dialog, idPicture);
  makeInfoWindow(dialog);
  StartWindow start(dialog);
  char folder[maxPathLength];
  if (platform::currentFolder(folder, sizeof folder)) start.setDestination(folder);
  enableAutoComplete(dialog);
  state.logStarted = 0;
  if (state.switches.command == InstallerCommand::list) useListFont(dialog);
  if (!openSwitchFiles() || runInspectionCommand()) {
    showCommandEnd(dialog);
    return false;
  }
  if (!prepareInstall(start)) {
    // Declined licence or temporary-folder question, or cancelled.
    EndDialog(dialog, 1);
    return true;
  }
  if (state.silentMode == 2) enableItem(dialog, idDestination, false);
  if (state.tempFolderMode != 0 || state.switches.destination[0] != 0) {
    enableItem(dialog, idBrowse, false);
    enableItem(dialog, idDestination, false);
  }
  if (state.silentMode != 0 && cancelState() == cancelRunning) {
    // Mode 1 extracts before the dialog is ever shown; the others once it is on the screen.
    if (state.silentMode == 1) {
      SendMessageW(dialog, WM_COMMAND, idInstall, 0);
    } else {
      PostMessageW(dialog, WM_COMMAND, idInstall, 0);
    }
  }
  if (state.fatalErrorShown != 0) labelClose(dialog);
  return true;
}

void onInstall(HWND dialog) {
  RunState& state = runState();
  char destination[maxPathLength];
  if (GetDlgItemTextA(dialog, idDestination, destination, sizeof destination) <= 0) destination[0] = 0;
  if (state.extractionFinished != 0) {
    if (state.fatalErrorShown != 0) requestCancel(cancelClosing);
    EndDialog(dialog, 1);
    return;
  }
  if (state.fatalErrorShown == 0) {
    HWND info = windows().infoWindow;
    if (state.errorCount == 0) SetWindowTextW(info, L"");
    SetFocus(info);
    // An incomplete installer has been reported: the dialog stays with its message and "Close".
    if (checkArchiveComplete()) {
      if (!enterDestination(destination)) {
        wchar_t name[maxPathLength], reason[256], text[maxPathLength + 300];
        ansiToWideText(destination, name, maxPathLength);
        loadWideText(msgFolderNotAccessible, reason, 256);
        wsprintfW(text, L"\"%s\"\n%s", name, reason);
        messageBox(text, msgError, MB_OK | MB_ICONEXCLAMATION);
        ++state.errorCount;
        EndDialog(dialog, 0);
        return;
      }
      state.extractionRunning = 1;
      enableItem(dialog, idBrowse, false);
      enableItem(dialog, idDestination, false);
      enableItem(dialog, idInstall, false);
      installInto(destination);
      flushInfoLines();
      enableItem(dialog, idInstall, true);
      state.extractionRunning = 0;
    }
  } else {
    requestCancel(cancelClosing);
  }
  if (state.errorCount > 0) {
    // The summary (showSummary) has been shown; the dialog stays with "Close".
    state.extractionFinished = 1;
    labelClose(dialog);
    ShowWindow(dialog, SW_SHOW);
  } else {
    EndDialog(dialog, 1);
  }
}

void onCancel(HWND dialog) {
  RunState& state = runState();
  if (state.extractionRunning != 0) requestCancel(cancelRequested);
  // With errors listed, Cancel during the extraction only stops it; the dialog stays to show them.
  if (state.extractionRunning == 0 || state.errorCount == 0) {
    requestCancel(cancelClosing);
    EndDialog(dialog, 0);
  }
}

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  localiseDialog(dialog, message, "STARTDLG");
  switch (message) {
    case WM_INITDIALOG:
      return initStartDialog(dialog) ? TRUE : FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case idInstall: onInstall(dialog); return TRUE;
        case idCancel: onCancel(dialog); return TRUE;
        case idBrowse: browseForDestination(dialog); return TRUE;
      }
      break;
  }
  return FALSE;
}

struct LicenceText {
  const char* title;
  const char* text;
};

INT_PTR CALLBACK licenceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  localiseDialog(dialog, message, "LICENSEDLG");
  switch (message) {
    case WM_INITDIALOG: {
      const auto* licence = reinterpret_cast<const LicenceText*>(lParam);
      showPicture(dialog, idLicencePicture);
      if (licence->title[0] != 0) SetWindowTextA(dialog, licence->title);
      showText(licenceView, windows().instance, GetDlgItem(dialog, idLicenceText), licence->text);
      // The focus on Accept: the text is read, not selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// Appends one line to the information window: errors in bold dark red.
void writeLine(bool error, const wchar_t* text) {
  Windows& handles = windows();
  RunState& state = runState();
  HWND info = handles.infoWindow;
  if (info == nullptr) return;
  if (state.logStarted == 0) {
    closeView(startView);
    ShowWindow(info, SW_SHOW);
    SetWindowTextW(info, L"");
    state.logStarted = 1;
  }
  size_t length = lstrlenW(text);
  if (!error && state.extractionRunning != 0) {
    if (pendingLength + length + 3 > pendingCapacity) flushInfoLines();
    if (length + 3 <= pendingCapacity) {
      std::memcpy(pendingLines + pendingLength, text, length * sizeof(wchar_t));
      pendingLength += length;
      pendingLines[pendingLength++] = L'\r';
      pendingLines[pendingLength++] = L'\n';
      return;
    }
  }
  flushInfoLines();
  SendMessageW(info, EM_SETSEL, endOfText, endOfText);
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  SendMessageW(info, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (error) {
    format.dwEffects = (format.dwEffects & ~CFE_AUTOCOLOR) | CFE_BOLD;
    format.crTextColor = errorColour;
    format.dwMask |= CFM_COLOR;
  }
  SendMessageW(info, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  insertText(info, text);
  if (error) {
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    SendMessageW(info, EM_SETSEL, endOfText, endOfText);
    SendMessageW(info, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  insertText(info, L"\r\n");
}

void writeAnsiLine(bool error, const char* text) {
  wchar_t line[formatTextLimit];
  ansiToWideText(text, line, formatTextLimit);
  writeLine(error, line);
}

// Handles what is waiting in the queue; no dialog keyboard handling.
void pumpWaiting() {
  MSG message;
  for (int count = 0; count < 64 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++count) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool FrontEnd::promptStart(const char*, const char* text) {
  // An error met while reading the comment keeps the information window.
  if (runState().logStarted == 0 && windows().infoWindow != nullptr) {
    showText(startView, windows().instance, windows().infoWindow, text);
  }
  return true;
}

bool FrontEnd::promptLicence(const char* title, const char* text) {
  LicenceText licence = {title != nullptr ? title : "", text};
  return DialogBoxParamW(windows().instance, L"LICENSEDLG", windows().startDialog,
                         licenceDialogProc, reinterpret_cast<LPARAM>(&licence)) == 1;
}

bool FrontEnd::promptTempFolder(const char* title, const char* question) {
  wchar_t wideTitle[256], wideQuestion[formatTextLimit];
  ansiToWideText(title, wideTitle, 256);
  ansiToWideText(question, wideQuestion, formatTextLimit);
  return MessageBoxW(windows().startDialog, wideQuestion, wideTitle,
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void FrontEnd::showEntry(const char* line, EntryName name, bool skipping) {
  if (name.wide == nullptr) {
    writeAnsiLine(false, line);
    return;
  }
  wchar_t format[256], text[formatTextLimit];
  loadWideText(skipping ? msgSkipping : msgExtracting, format, 256);
  fillIn(format, wideText(name.wide), text, formatTextLimit);
  writeLine(false, text);
}

void FrontEnd::pump() {
  uint32_t now = GetTickCount();
  if (now - lastPump_ < pumpIntervalMs) return;
  lastPump_ = now;
  flushInfoLines();
  pumpWaiting();
}

void FrontEnd::showProgress(int percent) {
  if (percent == shownPercent_ || windows().startDialog == nullptr) return;
  shownPercent_ = percent;
  SendDlgItemMessageW(windows().startDialog, idProgress, PBM_SETPOS, percent, 0);
}

void FrontEnd::showErrorLine(const char* text) { writeAnsiLine(true, text); }

void FrontEnd::showInfoLine(const char* text) { writeAnsiLine(false, text); }

void FrontEnd::showSummary(const char* text) {
  flushInfoLines();
  RunState& state = runState();
  HWND dialog = windows().startDialog;
  state.extractionFinished = 1;
  if (dialog != nullptr) labelClose(dialog);
  wchar_t wide[formatTextLimit];
  ansiToWideText(text, wide, formatTextLimit);
  messageBox(wide, msgError, MB_OK | MB_ICONEXCLAMATION);
}

void FrontEnd::waitAfterFatalError() {
  flushInfoLines();
  RunState& state = runState();
  HWND dialog = windows().startDialog;
  state.extractionFinished = 1;
  state.extractionRunning = 0;
  state.fatalErrorShown = 1;
  // Gone already (Cancel during the extraction), or never there.
  if (dialog == nullptr || cancelState() == cancelClosing) return;
  labelClose(dialog);
  enableItem(dialog, idInstall, true);
  ShowWindow(dialog, SW_SHOW);
  if (state.commentLength == 0 && state.logStarted == 0) {
    SendMessageW(dialog, WM_COMMAND, idInstall, 0);
  }
  MSG message;
  while (cancelState() != cancelClosing && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace win32

void runWindowsInstaller() {
  using namespace win32;
  Windows& handles = windows();
  startInstaller();
  handles.instance = GetModuleHandleW(nullptr);
  handles.icon = LoadIconW(handles.instance, MAKEINTRESOURCEW(100));
  handles.bitmap = LoadBitmapW(handles.instance, MAKEINTRESOURCEW(101));
  // The rich edit libraries stay loaded until the process ends.
  LoadLibraryW(L"riched32.dll");
  LoadLibraryW(L"riched20.dll");
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  setInteraction(&frontEnd);

  DialogBoxParamW(handles.instance, L"STARTDLG", nullptr, startDialogProc, 0);
  handles.startDialog = nullptr;
  handles.infoWindow = nullptr;
  if (handles.listFont != nullptr) DeleteObject(handles.listFont);
  handles.listFont = nullptr;
  releaseView(startView);
  releaseView(licenceView);
  finishInstaller();
}

}  // namespace yel
