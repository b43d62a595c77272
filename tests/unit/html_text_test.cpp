// The text view's conversions, which the terminal shows every start text and licence through.
#include <gtest/gtest.h>

#include <string>

#include "app/html_text.h"
#include "util/memory.h"

namespace yel {
namespace {

std::string rendered(const char* text) {
  char* plain = renderAsPlainText(text);
  std::string result = plain;
  heapRelease(plain);
  return result;
}

TEST(HtmlText, WhatCountsAsHtml) {
  struct Case {
    const char* text;
    bool html;
  };
  const Case cases[] = {
      {"a</b>z", true},
      {"a</verylongtagnamexyz>", false},  // no ">" within 18 positions of the "</"
      {"a</verylongtagnamexy>", true},
      {"x</", false},
      {"1 < 2 > 0", false},
      {"</x </b>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isHtmlText(c.text), c.html) << c.text;
}

TEST(HtmlText, PlainTextBecomesHtml) {
  char out[512];
  plainTextToHtml("A\r\n\r\n\r\nB  C\r\nD", out, sizeof out);
  EXPECT_STREQ(out,
               "<style>body{font-family:\"Arial\";font-size:12;}</style>"
               "A<br><br>B &nbsp;C\r\nD");
}

TEST(HtmlText, FallbackRendering) {
  struct Case {
    const char* text;
    const char* plain;
  };
  const Case cases[] = {
      {"<b>x</b><br>y&amp;z</p>", "x\r\nyz\r\n\r\n"},
      {"A\r\n\r\nB", "A\r\nB"},
      {"A\r\nB", "A B"},
      {"A   B", "A B"},
      {"<STYLE>p{}</Style>Hi<P>there</P>", "Hithere\r\n\r\n"},
      {"a &notanentityatallbecauseitistoolong; b</b>", "a &notanentityatallbecauseitistoolong; b"},
      {"\r\n  lead</b>", " lead"},  // breaks vanish at the start; a space stays
      {"unclosed <b", "unclosed "},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered(c.text), c.plain) << c.text;
}

// The document the browser is given, before its conversion to UTF-8.
TEST(HtmlText, BrowserDocument) {
  const std::string style = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  const std::string head = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Case {
    const char* text;
    bool utf8;
    std::string document;
  };
  const Case cases[] = {
      // A plain text: the whole document made HTML, so the style block comes first.
      {"Hello", true, style + "<html>" + head + "Hello</html>"},
      {"A  B\r\n\r\nC", true, style + "<html>" + head + "A &nbsp;B<br>C</html>"},
      // HTML stays as it is inside the wrapper.
      {"a</b>z", true, "<html>" + head + "a</b>z</html>"},
      {"a</b>z", false, "<html>a</b>z</html>"},
      // Its own opening tag (any case, after spaces) gives way to ours; no second closing tag.
      {"   <HTML><body>x</body></html>", true, "<html>" + head + "<body>x</body></html>"},
      {"a</verylongtagnamexyz>", false, style + "<html>a</verylongtagnamexyz></html>"},
  };
  for (const Case& c : cases) {
    size_t capacity = 6 * std::string(c.text).size() + 256;
    std::string out(capacity, '\0');
    size_t charset = 99;
    size_t length = buildHtmlDocument(c.text, c.utf8, out.data(), capacity, &charset);
    EXPECT_EQ(out.c_str(), c.document) << c.text;
    EXPECT_EQ(length, c.document.size()) << c.text;
    if (c.utf8) {
      EXPECT_EQ(out.compare(charset, 5, "utf-8"), 0) << c.text;
    } else {
      EXPECT_EQ(charset, 0u) << c.text;
    }
  }
}

// The buffer of 6 x length + 256 holds the worst case: a text of spaces only.
TEST(HtmlText, BrowserDocumentOfSpacesFits) {
  const std::string text(1000, ' ');
  size_t capacity = 6 * text.size() + 256;
  std::string out(capacity, '\0');
  size_t charset = 0;
  size_t length = buildHtmlDocument(text.c_str(), true, out.data(), capacity, &charset);
  EXPECT_LT(length, capacity);
  EXPECT_EQ(out.substr(length - 13, 13), "&nbsp;</html>");
}

}  // namespace
}  // namespace yel
