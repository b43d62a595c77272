// Shared pieces of the Win32 dialogs (see header).
#include "ui/win32/dialog_support.h"

#include <cstring>

#include "run/messages.h"
#include "ui/win32/front_end.h"
#include "util/strings.h"

namespace yel::win32 {

namespace {

// The one instance of the run's handles; windows() hands out a reference to it, and the functions
// here read it directly.
Windows theWindows;
// The resolution the picture is drawn for.
constexpr int baseDpi = 96;

// Reads a decimal number at *text and moves past it.
int readNumber(const char** text) {
  // Reads digits until the first non-digit, and stops growing once the value reaches 100000. For
  // "120*90" it returns 120 and leaves the pointer on the star.
  int value = 0;
  while (**text >= '0' && **text <= '9' && value < 100000) value = value * 10 + (*(*text)++ - '0');
  return value;
}

void translateText(HWND window, const char* templateName) {
  char text[formatTextLimit];
  // A control without text, or whose text cannot be read, keeps what it has.
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  char translated[256];
  lookupText(TextKind::dialog, templateName, text, translated, sizeof translated);
  // The text is set only when the translation differs from the original, so untranslated controls
  // are left alone.
  if (std::strcmp(translated, text) != 0) SetWindowTextA(window, translated);
}

void localiseOnInit(HWND dialog, const char* templateName) {
  char scale[256];
  // The entry with an empty text under the template name holds the scale in percent as
  // "horizontal*vertical". Without a star both stay 100 and nothing is resized.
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
  // The frame size is the outer size minus the client size, so the new outer size below keeps the
  // frame unscaled.
  int frameX = (win.right - win.left + 1) - client.right;
  int frameY = (win.bottom - win.top + 1) - client.bottom;
  if (scaling) {
    // The client area is scaled and the frame added back. For example, a 300-wide client at 120
    // becomes 360 + frameX.
    SetWindowPos(dialog, nullptr, 0, 0, client.right * horizontal / 100 + frameX,
                 client.bottom * vertical / 100 + frameY, SWP_NOMOVE | SWP_NOZORDER);
  }
  translateText(dialog, templateName);
  // From here on, frameY is the amount taken off each child's distance from the window top before
  // that distance is scaled.
  frameY -= GetSystemMetrics(SM_CYDLGFRAME);
  // A mirrored dialog counts its children's x from its right edge, which the resizing has moved
  // (and the children with it).
  bool mirrored = (GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  RECT resized;
  // The outer rectangle after resizing is needed only for mirrored dialogs, whose children are
  // measured from the new right edge.
  GetWindowRect(dialog, &resized);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  // The count caps the walk at 512 children, and the check after the step stops it if the sibling
  // chain comes back to the first child.
  for (int count = 0; child != nullptr && count < 512; ++count) {
    translateText(child, templateName);
    if (scaling) {
      RECT r;
      GetWindowRect(child, &r);
      int fromEdge = mirrored ? resized.right - r.right : r.left - win.left;
      // Position and size are scaled from screen offsets against the original window rectangle. A
      // child 110 from the left with frameX 10 at 120% moves to (110 - 5) * 120 / 100 = 126.
      SetWindowPos(child, nullptr, (fromEdge - frameX / 2) * horizontal / 100,
                   (r.top - win.top - frameY) * vertical / 100,
                   (r.right - r.left + 1) * horizontal / 100, (r.bottom - r.top + 1) * vertical / 100,
                   SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

// The dots per inch of the dialog's monitor (of the screen before the systems that tell per window).
int dialogDpi(HWND dialog) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is looked up at run time, so the program still loads on systems whose user32
  // lacks it. A result of 0 also falls back to the screen's LOGPIXELSX.
  auto forWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (forWindow != nullptr) {
    if (UINT dpi = forWindow(dialog)) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : baseDpi;
}

// The picture drawn at `dpi`: made once per run for the first dialog's resolution.
HBITMAP scaledPicture(HBITMAP picture, int dpi) {
  static HBITMAP scaled = nullptr;
  static int scaledDpi = 0;
  // At 96 dpi the original bitmap is used unscaled.
  if (dpi == baseDpi) return picture;
  // Only one scaled copy is kept. A request at another dpi replaces it.
  if (scaled != nullptr && scaledDpi == dpi) return scaled;
  BITMAP size;
  if (GetObjectW(picture, sizeof size, &size) == 0) return picture;
  // MulDiv scales with rounding. A 100x50 picture at 144 dpi becomes 150x75.
  int width = MulDiv(size.bmWidth, dpi, baseDpi), height = MulDiv(size.bmHeight, dpi, baseDpi);
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
  HBITMAP made = CreateCompatibleBitmap(screen, width, height);
  // The cache changes only when both memory DCs and the bitmap were made. Otherwise the original
  // is returned.
  if (from != nullptr && to != nullptr && made != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, picture), oldTo = SelectObject(to, made);
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    // The previously selected objects go back before the DCs are deleted.
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    if (scaled != nullptr) DeleteObject(scaled);
    scaled = made;
    scaledDpi = dpi;
    // Clearing made keeps the cleanup below from deleting the bitmap that is now cached.
    made = nullptr;
  }
  if (made != nullptr) DeleteObject(made);
  if (from != nullptr) DeleteDC(from);
  if (to != nullptr) DeleteDC(to);
  ReleaseDC(nullptr, screen);
  // After a failure, the cache is returned only if it already matches this dpi.
  return scaledDpi == dpi ? scaled : picture;
}

}  // namespace

Windows& windows() { return theWindows; }

void showPicture(HWND dialog, int id) {
  if (theWindows.bitmap == nullptr) return;
  HBITMAP picture = scaledPicture(theWindows.bitmap, dialogDpi(dialog));
  SendDlgItemMessageW(dialog, id, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
}

void ansiToWideText(const char* text, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  // The first attempt converts the terminator too, and returns 0 when the text does not fit.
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
    // put always keeps one unit for the terminator. With capacity 8, L"Open %s" and "a.txt" give
    // L"Open a.".
    if (used + 1 < capacity) out[used++] = c;
  };
  for (const wchar_t* p = format; *p != 0; ++p) {
    // "%s" inserts the argument and "%%" writes one percent sign. Any other percent is copied as
    // it is.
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
  // With capacity 0 nothing is written at all.
  if (capacity > 0) out[used] = 0;
}

void setItemText(HWND dialog, int id, const char* text) { SetDlgItemTextA(dialog, id, text); }

void setItemText(HWND dialog, int id, EntryName name) {
  // The wide form of the name is preferred when it exists.
  if (name.wide != nullptr) {
    SetDlgItemTextW(dialog, id, wideText(name.wide));
  } else {
    SetDlgItemTextA(dialog, id, name.ansi);
  }
}

void localiseDialog(HWND dialog, UINT message, const char* templateName) {
  // WM_SETFONT arrives before WM_INITDIALOG, so the layout style is already set when
  // localiseOnInit checks for mirroring.
  if (message == WM_SETFONT && rightToLeftLayout()) {
    SetWindowLongPtrW(dialog, GWL_EXSTYLE,
                      GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    localiseOnInit(dialog, templateName);
  }
}

int messageBox(const wchar_t* text, int captionId, UINT style) {
  // Pending information lines are shown before the box blocks the thread.
  flushInfoLines();
  wchar_t caption[256];
  loadWideText(captionId, caption, 256);
  // With no start dialog yet, the box has no owner.
  return MessageBoxW(theWindows.startDialog, text, caption, style);
}

void formatNumber(uint64_t value, wchar_t* out, size_t capacity) {
  // The separator is read once per run.
  static wchar_t separator[4] = {};
  if (separator[0] == 0 &&
      GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 4) <= 0) {
    separator[0] = L',';
  }
  // Only the first character of the locale's separator is kept.
  separator[1] = 0;
  wchar_t digits[24];
  int length = 0;
  do {
    // Digits come out least significant first. 24 units hold the 20 digits of the largest
    // uint64_t.
    digits[length++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  wchar_t plain[24];
  for (int i = 0; i < length; ++i) plain[i] = digits[length - 1 - i];
  plain[length] = 0;
  wchar_t decimal[] = L".";
  // The format has no decimals, no leading zero and groups of three, so 1234567 becomes
  // "1,234,567" with a comma separator.
  NUMBERFMTW format = {0, 0, 3, decimal, separator, 0};
  if (GetNumberFormatW(LOCALE_USER_DEFAULT, 0, plain, &format, out, static_cast<int>(capacity)) <= 0) {
    // If formatting fails, for example because the buffer is too small, the plain digits are
    // copied, cut to the buffer.
    lstrcpynW(out, plain, static_cast<int>(capacity));
  }
}

}  // namespace yel::win32
