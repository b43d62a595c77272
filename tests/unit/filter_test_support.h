// Helpers of the filter tests: writing numbers of the filter code format, assembling genuine
// filter programs, code bytes that carry a standard program's fingerprint, and filter records.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypt/crc32.h"
#include "pack/bit_writer.h"
#include "unpack/filter_machine.h"
#include "unpack/filter_scheduler.h"

namespace yel::test {

// The shortest form that readFilterNumber reads back as `v`.
inline void putFilterNumber(BitWriter& bits, uint32_t v) {
  if (v < 16) {
    bits.put(0, 2);
    bits.put(v, 4);
  } else if (v < 256) {
    bits.put(1, 2);
    bits.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    bits.put(1, 2);
    bits.put(0, 4);
    bits.put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    bits.put(2, 2);
    bits.put(v, 16);
  } else {
    bits.put(3, 2);
    bits.put(v >> 16, 16);
    bits.put(v & 0xFFFF, 16);
  }
}

// An operand as the assembler writes it.
struct AsmOperand {
  OperandKind kind;
  uint32_t value;
  uint32_t offset;
};
inline AsmOperand R(uint32_t n) { return {OperandKind::reg, n, 0}; }
inline AsmOperand Imm(uint32_t v) { return {OperandKind::imm, v, 0}; }
inline AsmOperand Mem(uint32_t reg, uint32_t offset = 0) {
  return {OperandKind::memReg, reg, offset};
}
inline AsmOperand MemAbs(uint32_t address) { return {OperandKind::memAbs, 0, address}; }

// Assembles filter programs. Jumps name absolute instruction indices (labels), written as
// immediates of 256 and more; `at()` is the index of the next instruction.
class FilterAsm {
 public:
  uint32_t at() const { return static_cast<uint32_t>(ops_.size()); }
  FilterAsm& op(uint32_t opcode, AsmOperand a = {OperandKind::none, 0, 0},
                AsmOperand b = {OperandKind::none, 0, 0}, bool byteMode = false) {
    ops_.push_back({opcode, byteMode, a, b, nullptr});
    return *this;
  }
  FilterAsm& bop(uint32_t opcode, AsmOperand a, AsmOperand b = {OperandKind::none, 0, 0}) {
    return op(opcode, a, b, true);
  }
  // A jump or call to the label `*target` (resolved when the code is written).
  FilterAsm& jump(uint32_t opcode, const uint32_t* target) {
    ops_.push_back({opcode, false, Imm(0), {OperandKind::none, 0, 0}, target});
    return *this;
  }
  // A jump with a raw immediate (relative forms below 256).
  FilterAsm& jumpRaw(uint32_t opcode, uint32_t immediate) { return op(opcode, Imm(immediate)); }

  // The code: check byte, static data flag (and data), instructions; padded with zero bits.
  std::vector<uint8_t> code(const std::vector<uint8_t>& staticBytes = {}) const {
    std::vector<uint8_t> out;
    BitWriter bits(out);
    bits.put(0, 8);
    if (staticBytes.empty()) {
      bits.put(0, 1);
    } else {
      bits.put(1, 1);
      putFilterNumber(bits, static_cast<uint32_t>(staticBytes.size() - 1));
      for (uint8_t b : staticBytes) bits.put(b, 8);
    }
    for (const Op& o : ops_) {
      if (o.opcode < 8) {
        bits.put(o.opcode, 4);
      } else {
        bits.put(o.opcode + 24, 6);
      }
      if (hasByteMode(o.opcode)) bits.put(o.byteMode ? 1 : 0, 1);
      const uint32_t n = operandCount(o.opcode);
      AsmOperand a = o.a;
      if (o.target != nullptr) a = Imm(*o.target + 256);
      if (n >= 1) putOperand(bits, a, o.byteMode);
      if (n == 2) putOperand(bits, o.b, o.byteMode);
    }
    bits.alignToByte();
    out[0] = filterCodeCheckByte(out.data(), static_cast<uint32_t>(out.size()));
    return out;
  }

  static uint32_t operandCount(uint32_t opcode) {
    static constexpr uint8_t counts[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 2, 2, 1,
                                           0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
    return counts[opcode];
  }
  static bool hasByteMode(uint32_t opcode) {
    static constexpr uint8_t modes[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,
                                          0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    return modes[opcode] != 0;
  }

 private:
  struct Op {
    uint32_t opcode;
    bool byteMode;
    AsmOperand a, b;
    const uint32_t* target;
  };
  static void putOperand(BitWriter& bits, const AsmOperand& o, bool byteMode) {
    switch (o.kind) {
      case OperandKind::reg:
        bits.put(8 | o.value, 4);
        break;
      case OperandKind::imm:
        bits.put(0, 2);
        if (byteMode) {
          bits.put(o.value & 0xFF, 8);
        } else {
          putFilterNumber(bits, o.value);
        }
        break;
      case OperandKind::memReg:
        if (o.offset == 0) {
          bits.put(0b010000 | o.value, 6);
        } else {
          bits.put(0b0110000 | o.value, 7);
          putFilterNumber(bits, o.offset);
        }
        break;
      case OperandKind::memAbs:
        bits.put(0b0111, 4);
        putFilterNumber(bits, o.offset);
        break;
      case OperandKind::none:
        break;
    }
  }
  std::vector<Op> ops_;
};

// Code of `size` bytes with a valid check byte and the CRC-32 `crc`: the bytes between are a
// pattern, and the last four and one more are chosen to meet both conditions.
inline std::vector<uint8_t> codeWithFingerprint(uint32_t size, uint32_t crc) {
  buildCrcTable();
  std::vector<uint8_t> code(size);
  for (uint32_t i = 1; i < size; ++i) code[i] = static_cast<uint8_t>(i * 37 + 11);
  // Table index for each top byte: the top bytes of the CRC table entries are all different.
  uint32_t indexOfTop[256];
  for (uint32_t i = 0; i < 256; ++i) indexOfTop[crcTable[i] >> 24] = i;
  const uint32_t target = ~crc;
  for (uint32_t tweak = 0; tweak < 65536; ++tweak) {
    code[size - 5] = static_cast<uint8_t>(tweak);
    code[0] = static_cast<uint8_t>(tweak >> 8);
    // Table indices that the last four bytes must select, found backwards from the target.
    uint32_t idx[4];
    uint32_t r = target;
    for (int k = 3; k >= 0; --k) {
      idx[k] = indexOfTop[r >> 24];
      r = (r ^ crcTable[idx[k]]) << 8;
    }
    uint32_t reg = crc32Update(0xFFFFFFFF, code.data(), size - 4);
    for (int k = 0; k < 4; ++k) {
      code[size - 4 + k] = static_cast<uint8_t>(idx[k] ^ (reg & 0xFF));
      reg = crc32Update(reg, &code[size - 4 + k], 1);
    }
    if (filterCodeCheckByte(code.data(), size) == code[0]) return code;
  }
  return {};
}

// Code bytes that the machine recognises as the standard program `kind`.
inline std::vector<uint8_t> standardCode(StandardFilter kind) {
  const StandardFilterFingerprint* row = standardFilterFingerprint(kind);
  return codeWithFingerprint(row->codeSize, row->crc);
}

// A filter record: flags with the body length code, then the body. The body is built with the
// record's fields as the scheduler reads them.
struct FilterRecordPlan {
  int32_t number = -1;            // -1: no number (the current filter); else the filter number
  bool numberZeroResets = false;  // write the number as 0 (discard the state, define filter 0)
  uint32_t start = 0;
  bool startPlus258 = false;
  int64_t length = -1;                              // -1: the filter's last block length
  std::vector<std::pair<uint32_t, uint32_t>> regs;  // (register, value)
  std::vector<uint8_t> code;                        // for a new filter
  std::vector<uint8_t> extraGlobals;
  bool withExtraGlobals = false;
};

// Flags (without the length code) and body of `plan`.
inline uint32_t recordBody(const FilterRecordPlan& plan, std::vector<uint8_t>& body) {
  BitWriter bits(body);
  uint32_t flags = 0;
  if (plan.numberZeroResets) {
    flags |= filter_flags::filterNumber;
    putFilterNumber(bits, 0);
  } else if (plan.number >= 0) {
    flags |= filter_flags::filterNumber;
    putFilterNumber(bits, static_cast<uint32_t>(plan.number) + 1);
  }
  putFilterNumber(bits, plan.start);
  if (plan.startPlus258) flags |= filter_flags::startPlus258;
  if (plan.length >= 0) {
    flags |= filter_flags::blockLength;
    putFilterNumber(bits, static_cast<uint32_t>(plan.length));
  }
  if (!plan.regs.empty()) {
    flags |= filter_flags::registers;
    uint32_t mask = 0;
    for (const auto& r : plan.regs) mask |= 1u << r.first;
    bits.put(mask, 7);
    for (uint32_t i = 0; i < 7; ++i) {
      for (const auto& r : plan.regs) {
        if (r.first == i) putFilterNumber(bits, r.second);
      }
    }
  }
  if (!plan.code.empty()) {
    putFilterNumber(bits, static_cast<uint32_t>(plan.code.size()));
    for (uint8_t b : plan.code) bits.put(b, 8);
  }
  if (plan.withExtraGlobals || !plan.extraGlobals.empty()) {
    flags |= filter_flags::extraGlobals;
    putFilterNumber(bits, static_cast<uint32_t>(plan.extraGlobals.size()));
    for (uint8_t b : plan.extraGlobals) bits.put(b, 8);
  }
  bits.alignToByte();
  return flags;
}

// The whole record as bytes: flags with the length code, length bytes, body.
inline std::vector<uint8_t> recordBytes(const FilterRecordPlan& plan) {
  std::vector<uint8_t> body;
  uint32_t flags = recordBody(plan, body);
  std::vector<uint8_t> out;
  const size_t n = body.size();
  if (n >= 1 && n <= 6) {
    out.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n >= 7 && n <= 262) {
    out.push_back(static_cast<uint8_t>(flags | 6));
    out.push_back(static_cast<uint8_t>(n - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | 7));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Record bytes handed out one at a time, as a PPM block's symbols would be; -1 at their end.
struct ByteRecordSource final : FilterRecordBytes {
  std::vector<uint8_t> bytes;
  size_t taken = 0;
  int32_t next() override { return taken < bytes.size() ? bytes[taken++] : -1; }
};

// A program that adds (R0 + R5) to every byte of its block, in byte mode: it shows the block,
// the registers a record passes, and the filter's use count.
inline std::vector<uint8_t> addBytesProgram() {
  uint32_t loop = 0, done = 0;
  FilterAsm a;
  a.op(opAdd, R(0), R(5));    // r0 += use count
  a.op(opMov, R(1), Imm(0));  // i
  loop = a.at();
  a.op(opCmp, R(1), R(4));
  a.jump(opJae, &done);
  a.bop(opAdd, Mem(1), R(0));
  a.op(opInc, R(1));
  a.jump(opJmp, &loop);
  done = a.at();
  a.op(opRet);
  return a.code();
}

}  // namespace yel::test
