// What the dialogs of the Win32 front end share: the run's window handles, texts by id in wide
// form, and the dialog localiser of the translation block.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "run/interaction.h"

namespace yel::win32 {

// The handles of the run, set by start-up and the start dialog.
struct Windows {
  HINSTANCE instance = nullptr;
  HWND startDialog = nullptr;  // also the owner of the questions and message boxes
  HICON icon = nullptr;        // icon 100
  HBITMAP bitmap = nullptr;    // bitmap 101
  HWND infoWindow = nullptr;   // control 103 of the start dialog
  bool richEdit = false;       // control 103 is a rich edit control
  HFONT listFont = nullptr;    // the fixed-pitch font of a listing, deleted with the dialog
};
[[nodiscard]] Windows& windows();

inline const wchar_t* wideText(const WideChar* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* wideText(WideChar* text) { return reinterpret_cast<wchar_t*>(text); }

// An ANSI text in wide form, cut to the buffer.
void ansiToWideText(const char* text, wchar_t* out, size_t capacity);
// The text of an id (translated) in wide form.
void loadWideText(int id, wchar_t* out, size_t capacity);
// `format` (one "%s" at most, in wide form) with `argument` put in, cut to the buffer.
void fillIn(const wchar_t* format, const wchar_t* argument, wchar_t* out, size_t capacity);

void setItemText(HWND dialog, int id, const char* text);
void setItemText(HWND dialog, int id, EntryName name);

// Every dialog procedure hands each message here first, with its template name: the font message
// switches the dialog to right-to-left layout where the translation asks for it, the
// initialisation translates the title and the control texts and scales the dialog.
void localiseDialog(HWND dialog, UINT message, const char* templateName);

// Shows the module's picture (bitmap 101) in the static control `id`, scaled from its 96 dots per
// inch to the dialog's.
void showPicture(HWND dialog, int id);

// A message box owned by the start dialog (when there is one) with the caption of text `captionId`.
int messageBox(const wchar_t* text, int captionId, UINT style);

// Writes `value` with the user's thousands separator (at least 32 units).
void formatNumber(uint64_t value, wchar_t* out, size_t capacity);

}  // namespace yel::win32
