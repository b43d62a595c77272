// The text view's conversions between plain text and HTML.
#include "app/html_text.h"

#include <cstring>

#include "util/memory.h"
#include "util/strings.h"

namespace yel {

namespace {

// The view's style block, which plainTextToHtml puts before everything else, so in a built
// document it comes ahead of "<html>".
const char styleBlock[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char documentStart[] = "<html>";
const char documentEnd[] = "</html>";
// buildHtmlDocument finds this head again in its output and reports the offset just past it, where
// "utf-8" starts.
const char charsetHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char utf8Head[] = "utf-8\"></head>";

// Whether `text` starts with `tag`, ignoring the case of ASCII letters.
bool startsWithTag(const char* text, const char* tag) {
  // Only the tag's length is compared, so "<br>" matches "<BR>" and also "<br>x"; tags must be
  // written in lower case, since only the text is lowered, and a shorter text stops at its NUL,
  // which matches no tag character.
  for (; *tag != 0; ++tag, ++text) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *tag) return false;
  }
  return true;
}

bool isLineBreak(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

// An entity starting at `amp`: the position of its ";" within the next 19 characters, or null.
const char* entityEnd(const char* amp) {
  // Looks at positions 1 to 19 after the "&" and stops at the text's end: "&amp;" ends at position
  // 4, while an "&" with no ";" within reach is not an entity.
  for (int i = 1; i <= 19 && amp[i] != 0; ++i) {
    if (amp[i] == ';') return amp + i;
  }
  return nullptr;
}

}  // namespace

bool isHtmlText(const char* text) {
  // Positions 2 to 19 after each "</" are searched, 18 in all: "</b>" counts by its ">" at
  // position 3.
  for (const char* p = std::strstr(text, "</"); p != nullptr; p = std::strstr(p + 1, "</")) {
    for (int i = 2; i < 20 && p[i] != 0; ++i) {
      if (p[i] == '>') return true;
    }
  }
  return false;
}

size_t plainTextToHtml(const char* text, char* out, size_t capacity) {
  size_t used = 0;
  auto put = [&](const char* piece, size_t length) {
    // A piece that would leave no room for the terminating NUL is skipped whole, so used always
    // stays below capacity.
    if (used + length >= capacity) return;
    std::memcpy(out + used, piece, length);
    used += length;
  };
  put(styleBlock, sizeof styleBlock - 1);
  for (const char* p = text; *p != 0;) {
    // The first line break of a run is dropped and each further one becomes "<br>": three breaks
    // give two "<br>". A single break is copied as its two bytes.
    if (isLineBreak(p) && isLineBreak(p + 2)) {
      p += 2;
      while (isLineBreak(p)) {
        put("<br>", 4);
        p += 2;
      }
      continue;
    }
    // The first space of a run stays a plain space: "a   b" becomes "a &nbsp;&nbsp;b". The p >
    // text test keeps the look-back inside the text.
    if (*p == ' ' && p > text && p[-1] == ' ') {
      put("&nbsp;", 6);
    } else {
      put(p, 1);
    }
    ++p;
  }
  if (capacity > 0) out[used < capacity ? used : capacity - 1] = 0;
  return used;
}

void htmlToPlainText(const char* html, char* out) {
  size_t used = 0;
  auto endsWithSpace = [&] { return used > 0 && out[used - 1] == ' '; };
  const char* p = html;
  while (*p != 0) {
    for (; *p != 0 && *p != '<'; ++p) {
      if (*p == '\r' || *p == '\n') {
        // A break at the start of the output or after a space adds nothing, so "a \r\nb" gives "a
        // b".
        if (used > 0 && !endsWithSpace()) out[used++] = ' ';
      } else if (*p == '&' && entityEnd(p) != nullptr) {
        // p lands on the ";", which the loop's increment then steps over.
        p = entityEnd(p);
      } else if (*p != ' ' || !endsWithSpace()) {
        out[used++] = *p;
      }
    }
    if (*p == 0) break;
    if (startsWithTag(p, "</p>")) {
      std::memcpy(out + used, "\r\n\r\n", 4);
      used += 4;
    } else if (startsWithTag(p, "<br>")) {
      std::memcpy(out + used, "\r\n", 2);
      used += 2;
    }
    const char* end = nullptr;
    if (startsWithTag(p, "<style>")) {
      for (const char* q = p; *q != 0 && end == nullptr; ++q) {
        // The ">" of "</style>" is 7 characters after its start; without a closing tag the rest of
        // the text is dropped.
        if (startsWithTag(q, "</style>")) end = q + 7;
      }
    } else {
      end = std::strchr(p, '>');
    }
    // A tag with no ">" swallows the rest of the text.
    p = end != nullptr ? end + 1 : p + std::strlen(p);
  }
  out[used] = 0;
}

size_t buildHtmlDocument(const char* text, bool utf8, char* out, size_t capacity, size_t* charset) {
  *charset = 0;
  const bool html = isHtmlText(text);
  // A plain text is put together in a buffer of its own first, then converted into `out`.
  char* document = out;
  if (!html) {
    // plainTextToHtml cannot write into the buffer it reads, so a plain text is assembled on the
    // heap and then converted into out.
    document = static_cast<char*>(heapAllocate(capacity));
    if (document == nullptr) return 0;
  }
  document[0] = 0;
  static_cast<void>(appendStringBounded(document, documentStart, capacity));
  if (utf8) {
    static_cast<void>(appendStringBounded(document, charsetHead, capacity));
    static_cast<void>(appendStringBounded(document, utf8Head, capacity));
  }
  const char* body = text;
  while (*body == ' ') ++body;
  // Leading spaces are skipped only for this test; the other branch appends the text with them.
  if (startsWithTag(body, documentStart)) {
    static_cast<void>(appendStringBounded(document, body + sizeof documentStart - 1, capacity));
  } else {
    static_cast<void>(appendStringBounded(document, text, capacity));
    static_cast<void>(appendStringBounded(document, documentEnd, capacity));
  }
  size_t length = std::strlen(document);
  if (!html) {
    length = plainTextToHtml(document, out, capacity);
    heapRelease(document);
  }
  if (utf8) {
    // Searched in the converted output, since the style block put in front shifts the head.
    const char* declaration = std::strstr(out, charsetHead);
    if (declaration != nullptr) *charset = static_cast<size_t>(declaration - out) + sizeof charsetHead - 1;
  }
  return length;
}

char* renderAsPlainText(const char* text) {
  size_t length = std::strlen(text);
  // Each character can grow to "&nbsp;" (6 bytes), and the style block fits in the extra 256.
  size_t capacity = 6 * length + 256;
  char* html = static_cast<char*>(heapAllocateChecked(capacity));
  if (isHtmlText(text)) {
    std::memcpy(html, text, length + 1);
  } else {
    plainTextToHtml(text, html, capacity);
  }
  // htmlToPlainText never writes more than it reads (a tag gives at most its own length), so the
  // HTML's length plus one is enough.
  char* plain = static_cast<char*>(heapAllocateChecked(std::strlen(html) + 1));
  htmlToPlainText(html, plain);
  heapRelease(html);
  return plain;
}

}  // namespace yel
