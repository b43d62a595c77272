// Test helper: runs a scope with a double-byte ANSI code page shaped like Shift-JIS (lead bytes
// 0x81-0x9F and 0xE0-0xFC, whose trail bytes include 0x5C, the backslash), whatever the system's
// own code page is. The system's table comes back at the end of the scope.
#pragma once

#include "util/charset.h"

namespace yel::test {

class DoubleByteCodePage {
 public:
  DoubleByteCodePage() {
    LeadByteTable table{};
    for (int b = 0x81; b <= 0x9F; ++b) table.isLead[b] = 1;
    for (int b = 0xE0; b <= 0xFC; ++b) table.isLead[b] = 1;
    table.multiByte = 1;
    overrideLeadByteTable(table);
  }
  ~DoubleByteCodePage() { resetLeadByteTable(); }
  DoubleByteCodePage(const DoubleByteCodePage&) = delete;
  DoubleByteCodePage& operator=(const DoubleByteCodePage&) = delete;
};

// A double-byte character whose second byte is the backslash code (Shift-JIS 0x95 0x5C).
inline constexpr char kanjiWithBackslash[] = "\x95\x5C";

}  // namespace yel::test
