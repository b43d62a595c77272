// Narrow-string primitives, character steps and the text formatter.
#include "util/strings.h"

#include "util/memory.h"

namespace yel {

size_t stringLength(const char* s) {
  const char* p = s;
  while (*p != 0) ++p;
  return static_cast<size_t>(p - s);
}

// A zero `c` answers null rather than pointing at the terminator, and findLastChar and findAnyChar
// rely on that.
const char* findChar(const char* s, char c) {
  if (c == 0) return nullptr;
  for (; *s != 0; ++s)
    if (*s == c) return s;
  return nullptr;
}

const char* findLastChar(const char* s, char c) {
  const char* found = nullptr;
  if (c == 0) return nullptr;
  for (; *s != 0; ++s)
    if (*s == c) found = s;
  return found;
}

// Byte-wise, not character-aware. The terminator of `set` never matches because findChar refuses
// 0. Example: "a?b" against "*?" answers the "?" at offset 1.
const char* findAnyChar(const char* s, const char* set) {
  for (; *s != 0; ++s)
    if (findChar(set, *s) != nullptr) return s;
  return nullptr;
}

char* copyString(char* destination, const char* source) {
  char* out = destination;
  while ((*out++ = *source++) != 0) {
  }
  return destination;
}

// Stops after copying the terminator or after n bytes. A source of n bytes or more leaves the
// destination unterminated.
char* copyLimited(char* destination, const char* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
  return destination;
}

char* appendString(char* destination, const char* source) {
  copyString(destination + stringLength(destination), source);
  return destination;
}

// Walks whole characters so that a double-byte character is never split. Capacity 0 writes nothing
// and answers true only for an empty source. The answer is true only when the whole source fitted.
// Example: "abcdef" with capacity 4 becomes "abc" and the answer is false.
bool copyStringBounded(char* destination, const char* source, size_t capacity) {
  if (capacity == 0) return source[0] == 0;
  // Walk whole characters so that a cut never leaves half of a double-byte character behind.
  const char* p = source;
  while (*p != 0) {
    const char* next = nextChar(p);
    if (static_cast<size_t>(next - source) > capacity - 1) break;
    p = next;
  }
  size_t length = static_cast<size_t>(p - source);
  // Source and destination may overlap when a caller shortens a string in place.
  moveBytes(destination, source, length);
  destination[length] = 0;
  return *p == 0;
}

// When the destination already fills the capacity, nothing is written and the answer is false.
// Otherwise the remaining capacity counts from the current end.
bool appendStringBounded(char* destination, const char* source, size_t capacity) {
  size_t used = stringLength(destination);
  if (used >= capacity) return false;
  return copyStringBounded(destination + used, source, capacity - used);
}

// Answers 0 or -1, never an order.
int stringsEqual(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

// Only the first n bytes count, so n = 0 answers equal.
int stringsEqualN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return -1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

int compareNoCase(const char* a, const char* b) { return platform::compareNoCase(a, -1, b, -1); }

// Length of s, but at most n.
static int boundedLength(const char* s, size_t n) {
  // Clamped to INT32_MAX because the platform comparison takes int lengths.
  size_t length = 0;
  while (length < n && s[length] != 0) ++length;
  return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

int compareNoCaseN(const char* a, const char* b, size_t n) {
  return platform::compareNoCase(a, boundedLength(a, n), b, boundedLength(b, n));
}

// Reads digits up to the first non-digit and wraps modulo 2^32. Example: "12;x" gives 12, and ""
// gives 0.
uint32_t parseDecimal(const char* s) {
  uint32_t value = 0;
  for (; isDigit(*s); ++s) value = value * 10 + static_cast<uint32_t>(*s - '0');
  return value;
}

// ---- Character steps ----------------------------------------------------------------------------

const char* nextChar(const char* p) {
  // A lead byte followed by the terminator steps one byte, so the step never passes the
  // terminator. At the terminator it stays put, so loops must test *p themselves.
  if (isLeadByte(*p) && p[1] != 0) return p + 2;
  return *p != 0 ? p + 1 : p;
}

const char* findCharAware(const char* s, char c) {
  if (c == 0) return nullptr;
  for (const char* p = s; *p != 0; p = nextChar(p))
    if (*p == c && !(isLeadByte(*p) && p[1] != 0)) return p;
  return nullptr;
}

const char* findLastCharAware(const char* s, char c) {
  const char* found = nullptr;
  if (c == 0) return nullptr;
  for (const char* p = s; *p != 0; p = nextChar(p))
    if (*p == c && !(isLeadByte(*p) && p[1] != 0)) found = p;
  return found;
}

// ---- Formatting ---------------------------------------------------------------------------------

namespace {

// Output with a hard end: everything beyond `limit` characters is dropped.
struct FormatSink {
  // `limit` is one less than the usable capacity, leaving room for the terminator written after
  // the loop. `length` counts only the stored characters.
  char* out;
  size_t limit;
  size_t length = 0;

  void put(char c) {
    if (length < limit) out[length++] = c;
  }
  void repeat(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;
};

void putPadded(FormatSink& sink, const Conversion& conversion, const char* text, int length) {
  int padding = conversion.width > length ? conversion.width - length : 0;
  if (!conversion.leftAlign) sink.repeat(' ', padding);
  for (int i = 0; i < length; ++i) sink.put(text[i]);
  if (conversion.leftAlign) sink.repeat(' ', padding);
}

// Digits are collected least significant first and emitted in reverse. 24 slots hold the 20
// decimal digits of any 64-bit value. Example: "%06d" with -42 gives count 2, prefix "-", total 3
// and padding 3, so the output is "-00042".
void putNumber(FormatSink& sink, const Conversion& conversion, uint64_t magnitude, bool negative,
               int base, bool upper) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  int count = 0;
  do {
    digits[count++] = digitSet[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  // A precision asks for at least that many digits (and switches zero padding off, as usual).
  int minimumDigits = conversion.precision > count ? conversion.precision : count;
  if (minimumDigits > 64) minimumDigits = 64;
  // A minus sign for negatives; "0x" or "0X" only with "#" and base 16.
  const char* prefix = negative ? "-" : (conversion.alternate && base == 16) ? (upper ? "0X" : "0x") : "";
  int prefixLength = static_cast<int>(stringLength(prefix));
  int total = prefixLength + minimumDigits;
  int padding = conversion.width > total ? conversion.width - total : 0;
  // Zero padding goes between the prefix and the digits, and only when neither left alignment nor
  // a precision is given.
  bool zeros = conversion.zeroPad && !conversion.leftAlign && conversion.precision < 0;
  if (!conversion.leftAlign && !zeros) sink.repeat(' ', padding);
  for (int i = 0; i < prefixLength; ++i) sink.put(prefix[i]);
  if (zeros) sink.repeat('0', padding);
  sink.repeat('0', minimumDigits - count);
  while (count > 0) sink.put(digits[--count]);
  if (conversion.leftAlign) sink.repeat(' ', padding);
}

}  // namespace

int formatText(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatTextV(out, capacity, format, args);
  va_end(args);
  return length;
}

int formatTextV(char* out, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  // `formatTextLimit` caps the output even when the buffer is larger.
  size_t limit = capacity < formatTextLimit ? capacity : formatTextLimit;
  FormatSink sink{out, limit - 1};
  for (const char* f = format; *f != 0; ++f) {
    if (*f != '%') {
      sink.put(*f);
      continue;
    }
    ++f;
    Conversion conversion;
    // Flags may come in any order and may repeat.
    for (;; ++f) {
      if (*f == '-')
        conversion.leftAlign = true;
      else if (*f == '0')
        conversion.zeroPad = true;
      else if (*f == '#')
        conversion.alternate = true;
      else
        break;
    }
    // Widths and precisions beyond the output limit mean nothing; capping them keeps the
    // arithmetic from overflowing on a hostile format.
    auto readNumber = [&f](int* value) {
      // Digits past the cap are still consumed, so they are not printed as text.
      for (; isDigit(*f); ++f)
        if (*value < 10000) *value = *value * 10 + (*f - '0');
    };
    readNumber(&conversion.width);
    if (*f == '.') {
      conversion.precision = 0;
      ++f;
      readNumber(&conversion.precision);
    }
    enum { sizeInt, sizeLong, sizeLongLong } size = sizeInt;
    // An "h" is skipped because short arguments arrive promoted to int.
    if (*f == 'h') {
      ++f;
    } else if (*f == 'l') {
      ++f;
      size = sizeLong;
      if (*f == 'l') {
        ++f;
        size = sizeLongLong;
      }
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      f += 3;
      size = sizeLongLong;
    }
    switch (*f) {
      case 0:
        --f;  // a lone "%" at the end: let the loop see the terminator
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // A null string argument prints "(null)".
        if (text == nullptr) text = "(null)";
        int length = 0;
        while (text[length] != 0 && (conversion.precision < 0 || length < conversion.precision)) ++length;
        putPadded(sink, conversion, text, length);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        putPadded(sink, conversion, &c, 1);
        break;
      }
      case 'd':
      case 'i': {
        int64_t value = size == sizeLongLong ? va_arg(args, long long)
                        : size == sizeLong   ? va_arg(args, long)
                                             : va_arg(args, int);
        // Negating in unsigned arithmetic keeps INT64_MIN exact: its magnitude becomes 2^63.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        putNumber(sink, conversion, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value = size == sizeLongLong ? va_arg(args, unsigned long long)
                         : size == sizeLong   ? va_arg(args, unsigned long)
                                              : va_arg(args, unsigned int);
        putNumber(sink, conversion, value, false, *f == 'u' ? 10 : 16, *f == 'X');
        break;
      }
      case 'p': {
        Conversion pointerConversion;
        // Pointers always print as 2 * sizeof(void*) upper-case hex digits, such as 16 on a 64-bit
        // build. Width and flags parsed for "%p" are ignored.
        pointerConversion.precision = static_cast<int>(2 * sizeof(void*));
        putNumber(sink, pointerConversion, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true);
        break;
      }
      default:
        sink.put(*f);  // "%%" and unknown conversions: the character itself
        break;
    }
  }
  // `sink.length` is at most limit - 1, so the terminator always lands inside the buffer.
  out[sink.length] = 0;
  // The count of characters actually written, not the length the full output would have needed.
  return static_cast<int>(sink.length);
}

}  // namespace yel
