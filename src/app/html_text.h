// The start text and the licence as the text view turns them into plain text where it cannot
// show HTML: the same rules serve the terminal, which shows every text this way.
#pragma once

#include <cstddef>

namespace yel {

// The text counts as HTML when it holds "</" with a ">" at one of the 18 positions after it.
[[nodiscard]] bool isHtmlText(const char* text);

// Plain text as HTML, into `out` (at least 6 x its length + 256 bytes): the view's style block,
// then the text with every run of n >= 2 line breaks (CR LF) as n - 1 "<br>" and the second and
// later spaces of a run as "&nbsp;". Returns the length written.
size_t plainTextToHtml(const char* text, char* out, size_t capacity);

// HTML as plain text, into `out` (at least as long as the HTML plus one): tags are dropped, "</p>"
// becomes two line breaks (CR LF) and "<br>" one, style blocks and entities vanish, and line
// breaks and runs of spaces in the text become one space.
void htmlToPlainText(const char* html, char* out);

// The document that the text view loads into the browser, into `out` (at least 6 x the text's
// length + 256 bytes): "<html>", with `utf8` a head that declares the UTF-8 character set, then
// the text — a text that starts with "<html>" after its leading spaces gives up that tag, any
// other is followed by "</html>" — and, for a plain text, the whole made HTML (so that the style
// block comes first). Returns the length, 0 when there is no memory; `*charset` is the offset of
// the declaration's "utf-8" (0 without the head).
size_t buildHtmlDocument(const char* text, bool utf8, char* out, size_t capacity, size_t* charset);

// The whole conversion of the view's fallback: plain text first made HTML, then any HTML made
// plain text. A new heap text; the caller releases it (heapRelease).
[[nodiscard]] char* renderAsPlainText(const char* text);

}  // namespace yel
