// Text for a terminal with its control characters made visible. Names and texts from an archive
// reach the terminal through here, so that none of them can move the cursor, recolour the screen,
// retitle the window or start a line that looks like one of ours: ESC shows as "\x1b", a line
// break as "\n", a C1 control (U+0080 to U+009F, where the ANSI code page is UTF-8) as "\u009b".
#pragma once

#include "platform/platform.h"

namespace yel {

// Receives the visible text in pieces, each NUL-terminated.
using VisiblePieceSink = void (*)(void* context, const char* piece);

struct VisibleForm {
  // Texts meant to span lines (the start text, the licence, the run summary): line breaks and tabs
  // stay, and a carriage return in front of a line break is dropped.
  bool keepLineBreaks = false;
  // The text is UTF-8, where C1 controls are two bytes (the ANSI code page on POSIX; yelpack's
  // listing of Unicode names everywhere).
  bool utf8 = platform::ansiIsUtf8;
};

// Hands `text` to `sink` in pieces, every control character replaced by its visible form.
void writeVisible(const char* text, VisibleForm form, VisiblePieceSink sink, void* context);

}  // namespace yel
