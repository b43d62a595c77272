// Shared pieces of the Win32 dialogs (see header).
#include "ui/win32/dialog_support.h"

#include <cstring>

#include "run/messages.h"
#include "ui/win32/front_end.h"
#include "util/strings.h"

namespace yel::win32 {

namespace {

Windows theWindows;

// Reads a decimal number at *text and moves past it.
int readNumber(const char** text) {
  int value = 0;
  while (**text >= '0' && **text <= '9' && value < 100000) value = value * 10 + (*(*text)++ - '0');
  return value;
}

void translateText(HWND window, const char* templateName) {
  char text[formatTextLimit];
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  char translated[256];
  lookupText(TextKind::dialog, templateName, text, translated, sizeof translated);
  if (std::strcmp(translated, text) != 0) SetWindowTextA(window, translated);
}

void localiseOnInit(HWND dialog, const char* templateName) {
  char scale[256];
  lookupText(TextKind::dialog, templateName, "", scale, sizeof scale);
  int horizontal = 100, vertical = 100;
  if (const char* star = std::strchr(scale, '*')) {
    const char* position = scale;
    horizontal = readNumber(&position);
    position = star + 1;
    vertical = readNumber(&position);
  }
  bool scaling = horizontal != 100 || vertical != 100;
  RECT win, client;
  GetWindowRect(dialog, &win);
  GetClientRect(dialog, &client);
  int frameX = (win.right - win.left + 1) - client.right;
  int frameY = (win.bottom - win.top + 1) - client.bottom;
  if (scaling) {
    SetWindowPos(dialog, nullptr, 0, 0, client.right * horizontal / 100 + frameX,
                 client.bottom * vertical / 100 + frameY, SWP_NOMOVE | SWP_NOZORDER);
  }
  translateText(dialog, templateName);
  frameY -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child != nullptr && count < 512; ++count) {
    translateText(child, templateName);
    if (scaling) {
      RECT r;
      GetWindowRect(child, &r);
      SetWindowPos(child, nullptr, (r.left - win.left - frameX / 2) * horizontal / 100,
                   (r.top - win.top - frameY) * vertical / 100,
                   (r.right - r.left + 1) * horizontal / 100, (r.bottom - r.top + 1) * vertical / 100,
                   SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

Windows& windows() { return theWindows; }

void ansiToWideText(const char* text, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  int written = MultiByteToWideChar(CP_ACP, 0, text, -1, out, static_cast<int>(capacity));
  if (written <= 0) {
    // Too long: as much as fits.
    written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(std::strlen(text)), out,
                                  static_cast<int>(capacity - 1));
    out[written > 0 ? written : 0] = 0;
  }
}

void loadWideText(int id, wchar_t* out, size_t capacity) { ansiToWideText(loadText(id), out, capacity); }

void fillIn(const wchar_t* format, const wchar_t* argument, wchar_t* out, size_t capacity) {
  size_t used = 0;
  auto put = [&](wchar_t c) {
    if (used + 1 < capacity) out[used++] = c;
  };
  for (const wchar_t* p = format; *p != 0; ++p) {
    if (p[0] == L'%' && p[1] == L's') {
      for (const wchar_t* a = argument; *a != 0; ++a) put(*a);
      ++p;
    } else if (p[0] == L'%' && p[1] == L'%') {
      put(L'%');
      ++p;
    } else {
      put(*p);
    }
  }
  if (capacity > 0) out[used] = 0;
}

void setItemText(HWND dialog, int id, const char* text) { SetDlgItemTextA(dialog, id, text); }

void setItemText(HWND dialog, int id, EntryName name) {
  if (name.wide != nullptr) {
    SetDlgItemTextW(dialog, id, wideText(name.wide));
  } else {
    SetDlgItemTextA(dialog, id, name.ansi);
  }
}

void localiseDialog(HWND dialog, UINT message, const char* templateName) {
  if (message == WM_SETFONT && rightToLeftLayout()) {
    SetWindowLongPtrW(dialog, GWL_EXSTYLE,
                      GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localiseOnInit(dialog, templateName);
  }
}

int messageBox(const wchar_t* text, int captionId, UINT style) {
  flushInfoLines();
  wchar_t caption[256];
  loadWideText(captionId, caption, 256);
  return MessageBoxW(theWindows.startDialog, text, caption, style);
}

void formatNumber(uint64_t value, wchar_t* out, size_t capacity) {
  // The separator is read once per run.
  static wchar_t separator[4] = {};
  if (separator[0] == 0 &&
      GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 4) <= 0) {
    separator[0] = L',';
  }
  separator[1] = 0;
  wchar_t digits[24];
  int length = 0;
  do {
    digits[length++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  wchar_t plain[24];
  for (int i = 0; i < length; ++i) plain[i] = digits[length - 1 - i];
  plain[length] = 0;
  wchar_t decimal[] = L".";
  NUMBERFMTW format = {0, 0, 3, decimal, separator, 0};
  if (GetNumberFormatW(LOCALE_USER_DEFAULT, 0, plain, &format, out, static_cast<int>(capacity)) <= 0) {
    lstrcpynW(out, plain, static_cast<int>(capacity));
  }
}

}  // namespace yel::win32
