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

}  // namespace
}  // namespace yel
