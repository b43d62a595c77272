// Control characters made visible (see header).
#include "ui/console/visible_text.h"

#include <cstddef>
#include <cstring>

namespace yel {

namespace {

// Collects the visible text and hands it on whenever the piece is full.
class PieceWriter {
 public:
  PieceWriter(VisiblePieceSink sink, void* context) : sink_(sink), context_(context) {}
  ~PieceWriter() { flush(); }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void put(const char* bytes, size_t count) {
    if (used_ + count >= sizeof piece_) flush();
    std::memcpy(piece_ + used_, bytes, count);
    used_ += count;
  }

 private:
  void flush() {
    if (used_ == 0) return;
    piece_[used_] = 0;
    sink_(context_, piece_);
    used_ = 0;
  }

  VisiblePieceSink sink_;
  void* context_;
  char piece_[256];
  size_t used_ = 0;
};

const char hexDigits[] = "0123456789abcdef";

// The visible form of the C0 control or DEL `c`: "\n", "\r", "\t" or "\xNN".
void putControl(PieceWriter& out, unsigned char c) {
  const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
  if (named != nullptr) {
    out.put(named, 2);
    return;
  }
  const char escaped[4] = {'\\', 'x', hexDigits[c >> 4], hexDigits[c & 0xF]};
  out.put(escaped, sizeof escaped);
}

// A C1 control in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool isUtf8C1(const unsigned char* p) { return p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F; }

}  // namespace

void writeVisible(const char* text, VisibleForm form, VisiblePieceSink sink, void* context) {
  PieceWriter out(sink, context);
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    const unsigned char c = *p;
    if (form.keepLineBreaks && (c == '\n' || c == '\t')) {
      out.put(reinterpret_cast<const char*>(p++), 1);
    } else if (form.keepLineBreaks && c == '\r' && p[1] == '\n') {
      ++p;
    } else if (c < 0x20 || c == 0x7F) {
      putControl(out, c);
      ++p;
    } else if (form.utf8 && isUtf8C1(p)) {
      const char escaped[6] = {'\\', 'u', '0', '0', hexDigits[p[1] >> 4], hexDigits[p[1] & 0xF]};
      out.put(escaped, sizeof escaped);
      p += 2;
    } else {
      out.put(reinterpret_cast<const char*>(p++), 1);
    }
  }
}

}  // namespace yel
