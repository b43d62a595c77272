// Preparation and interpretation of filter programs. See filter_machine.h.
#include "unpack/filter_machine.h"

#include "crypt/crc32.h"

namespace yel {

namespace {

// The instruction table: operand count, byte mode allowed, jump or call target.
struct OpcodeInfo {
  uint8_t operands;
  bool byteMode;
  bool jump;
};

constexpr OpcodeInfo opcodeInfo[filterCodedOpcodes] = {
    {2, true, false},   // mov
    {2, true, false},   // cmp
    {2, true, false},   // add
    {2, true, false},   // sub
    {1, false, true},   // jz
    {1, false, true},   // jnz
    {1, true, false},   // inc
    {1, true, false},   // dec
    {1, false, true},   // jmp
    {2, true, false},   // xor
    {2, true, false},   // and
    {2, true, false},   // or
    {2, true, false},   // test
    {1, false, true},   // js
    {1, false, true},   // jns
    {1, false, true},   // jb
    {1, false, true},   // jbe
    {1, false, true},   // ja
    {1, false, true},   // jae
    {1, false, false},  // push
    {1, false, false},  // pop
    {1, false, true},   // call
    {0, false, false},  // ret
    {1, true, false},   // not
    {2, true, false},   // shl
    {2, true, false},   // shr
    {2, true, false},   // sar
    {1, true, false},   // neg
    {0, false, false},  // pusha
    {0, false, false},  // popa
    {0, false, false},  // pushf
    {0, false, false},  // popf
    {2, false, false},  // movzx
    {2, false, false},  // movsx
    {2, true, false},   // xchg
    {2, true, false},   // mul
    {2, true, false},   // div
    {2, true, false},   // adc
    {2, true, false},   // sbb
    {0, false, false},  // print
};

// A jump immediate below 256 is relative to the instruction's index: 136..255 go back 120..1
// beyond 8, 16..135 go forward 8..127, 8..15 back 8..1, 0..7 forward 0..7. 256 and more name the
// instruction d - 256.
uint32_t jumpTarget(uint32_t d, uint32_t index) {
  // A jump immediate becomes an absolute instruction index. For example, at index 10, d = 20 gives
  // 22 and d = 10 gives 4, and d = 300 gives 44 from any index. A backward distance reaching past
  // index 0 wraps to a huge value, which interpret treats as past the list, so the run ends
  // successfully.
  if (d >= 256) return d - 256;
  if (d >= 136) return index + d - 264;
  if (d >= 16) return index + d - 8;
  if (d >= 8) return index + d - 16;
  return index + d;
}

// ZF alone for a zero result, else the result's sign as SF.
inline uint32_t resultFlags(uint32_t r) { return r == 0 ? filterFlagZero : (r & filterFlagSign); }

// Whether a conditional jump (or jmp) is taken: the flags it tests, and whether any of them must
// be set (or all clear).
bool jumpTaken(uint32_t opcode, uint32_t flags) {
  struct Condition {
    uint32_t opcode, mask;
    bool anySet;
  };
  // jbe is taken when carry or zero is set, and ja only when both are clear. For example, flags =
  // filterFlagZero takes jbe but not ja.
  static constexpr Condition conditions[] = {
      {opJz, filterFlagZero, true},
      {opJnz, filterFlagZero, false},
      {opJs, filterFlagSign, true},
      {opJns, filterFlagSign, false},
      {opJb, filterFlagCarry, true},
      {opJbe, filterFlagCarry | filterFlagZero, true},
      {opJa, filterFlagCarry | filterFlagZero, false},
      {opJae, filterFlagCarry, false},
  };
  for (const Condition& c : conditions) {
    if (c.opcode == opcode) return ((flags & c.mask) != 0) == c.anySet;
  }
  // interpret calls this only for jmp and the eight conditional jumps, so jmp is the one opcode
  // not in the table.
  return true;  // jmp
}

}  // namespace

uint32_t readFilterNumber(BitReader& reader) {
  const uint32_t v = reader.peek16();
  // The top two bits choose the form. For 00, 6 bits are consumed and bits 13..10 are the value
  // (0..15). For 01, 10 bits carry a byte that is 16 or more; when bits 13..10 are all zero, 14
  // bits carry a byte made negative (v = 0x43C0 gives 0xFFFFFFF0). For 10, 16 bits follow the
  // prefix. For 11, 32 bits follow it, high half first.
  switch (v >> 14) {
    case 0:
      reader.skipBits(6);
      return (v >> 10) & 0xF;
    case 1:
      if ((v & 0x3C00) == 0) {
        reader.skipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      reader.skipBits(10);
      return (v >> 6) & 0xFF;
    case 2: {
      reader.skipBits(2);
      const uint32_t value = reader.peek16();
      reader.skipBits(16);
      return value;
    }
    default: {
      reader.skipBits(2);
      const uint32_t high = reader.peek16();
      reader.skipBits(16);
      const uint32_t low = reader.peek16();
      reader.skipBits(16);
      return (high << 16) | low;
    }
  }
}

StandardFilter standardFilterKind(const uint8_t* code, uint32_t size) {
  const uint32_t crc = ~crc32Update(0xFFFFFFFF, code, size);
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    // Both length and CRC must match a row, so code with a matching CRC but another length is not
    // recognised.
    if (row.codeSize == size && row.crc == crc) return row.kind;
  }
  return StandardFilter::none;
}

// A resolved operand: the first byte of a register, of the instruction's own immediate, or of a
// place in the machine's memory (masked address, so a word there stays inside the memory's slack).
// A register or immediate is a little-endian 32-bit cell like a word in memory (filter_memory.h
// checks the byte order), so one access serves all three: byte mode reads and writes the low byte.
struct FilterMachine::Cell {
  uint8_t* bytes;

  uint32_t get(bool byteMode) const { return byteMode ? bytes[0] : FilterMemory::load32(bytes); }
  // A byte-mode write changes only the first byte, so a register holding 0x12345678 set to 0x1FF
  // becomes 0x123456FF.
  void set(bool byteMode, uint32_t v) const {
    if (byteMode) {
      bytes[0] = static_cast<uint8_t>(v);
    } else {
      FilterMemory::store32(bytes, v);
    }
  }
};

FilterMachine::FilterMachine() : reader_(maxCodeSize + 1) {}

// This does nothing when the address is out of range or memory is not yet allocated. It copies
// nothing when the source already is the destination. Otherwise it copies only as many bytes as
// fit before the end of memory.
void FilterMachine::setMemory(uint32_t address, const uint8_t* data, uint32_t size) {
  if (address >= FilterMemory::size || !memory_.allocated()) return;
  uint8_t* to = memory_.data() + address;
  if (data == to) return;
  const uint32_t room = FilterMemory::size - address;
  moveBytes(to, data, size < room ? size : room);
}

void FilterMachine::decodeOperand(FilterOperand& op, bool byteMode) {
  const uint32_t v = reader_.peek16();
  // The patterns are: 1 + 3-bit register (4 bits); 00 + immediate, which is 8 bits in byte mode
  // and a filter number otherwise; 010 + register (6 bits); 0110 + register + number offset (7
  // bits plus the number); and 0111 + absolute number offset. In the plain register-memory form,
  // offset keeps the 0 of the fresh instruction that prepare decodes into.
  if (v & 0x8000) {
    op.kind = OperandKind::reg;
    op.value = (v >> 12) & 7;
    reader_.skipBits(4);
  } else if ((v & 0xC000) == 0) {
    op.kind = OperandKind::imm;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      reader_.skipBits(10);
    } else {
      reader_.skipBits(2);
      op.value = readFilterNumber(reader_);
    }
  } else if ((v & 0x2000) == 0) {
    op.kind = OperandKind::memReg;
    op.value = (v >> 10) & 7;
    reader_.skipBits(6);
  } else if ((v & 0x1000) == 0) {
    op.kind = OperandKind::memReg;
    op.value = (v >> 9) & 7;
    reader_.skipBits(7);
    op.offset = readFilterNumber(reader_);
  } else {
    op.kind = OperandKind::memAbs;
    reader_.skipBits(4);
    op.offset = readFilterNumber(reader_);
  }
}

// The program is rebuilt from empty, and its last instruction is always the appended ret. So
// commandCount is at least 1 even for empty or rejected code.
void FilterMachine::prepare(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.commands.reset();
  program.staticBytes.reset();
  program.commandCount = 0;
  if (size > maxCodeSize) size = maxCodeSize;

  if (size > 0) {
    copyBytes(reader_.buffer, code, size);
    // Bits read past the code (an instruction cut off at its end) read as zeros.
    fillBytes(reader_.buffer + size, 0, BitReader::slack);
    reader_.bytePos = reader_.bitPos = 0;
    // When the check byte does not match, no instruction is decoded, and the program consists of
    // the final ret alone.
    if (code[0] == filterCodeCheckByte(code, size)) {
      reader_.skipBits(8);
      uint32_t end = size;
      const StandardFilter kind = standardFilterKind(code, size);
      if (kind != StandardFilter::none) {
        FilterInstruction standard;
        standard.opcode = opStandard;
        standard.op1.value = static_cast<uint32_t>(kind);
        program.commands.push(standard);
        ++program.commandCount;
        // With end at 0, neither the static-byte loop nor the instruction loop reads anything. A
        // standard program therefore gets no static bytes, although the static-data bit and count
        // are still consumed.
        end = 0;  // the routine replaces the code
      }
      // One bit announces static data. Its count is stored minus one, and reading stops early at
      // the end of the code.
      if (reader_.getBits(1)) {
        const uint32_t count = readFilterNumber(reader_) + 1;
        for (uint32_t i = 0; i < count && static_cast<uint32_t>(reader_.bytePos) < end; ++i)
          program.staticBytes.pushByte(static_cast<uint8_t>(reader_.getBits(8)));
      }
      // The loop only tests the start of each instruction, so an instruction begun before the end
      // may read operands from the zero padding.
      while (static_cast<uint32_t>(reader_.bytePos) < end) {
        FilterInstruction in;
        const uint32_t v = reader_.peek16();
        if ((v & 0x8000) == 0) {
          in.opcode = v >> 12;
          reader_.skipBits(4);
        } else {
          // A 6-bit code with the top bit set has v >> 10 in 32..63, giving opcodes 8..39.
          // Together with the 4-bit codes 0..7, every decoded opcode indexes a row of opcodeInfo.
          in.opcode = (v >> 10) - 24;
          reader_.skipBits(6);
        }
        const OpcodeInfo& info = opcodeInfo[in.opcode];
        if (info.byteMode) in.byteMode = reader_.getBits(1) != 0;
        if (info.operands >= 1) decodeOperand(in.op1, in.byteMode);
        if (info.operands == 2) decodeOperand(in.op2, in.byteMode);
        // Only immediate jump targets are fixed here, using this instruction's index. Register or
        // memory targets are read at run time.
        if (info.jump && in.op1.kind == OperandKind::imm)
          in.op1.value = jumpTarget(in.op1.value, static_cast<uint32_t>(program.commandCount));
        program.commands.push(in);
        ++program.commandCount;
      }
    }
  }
  program.commands.push(FilterInstruction{});  // ret
  ++program.commandCount;
}

// Register numbers are masked to 0..7. A register-plus-offset address wraps in 32 bits before
// byteAt takes it. Any other kind, including none, yields the operand's own value field. A write
// to an immediate destination therefore changes the stored instruction, and later executions of it
// see the new value.
FilterMachine::Cell FilterMachine::resolve(FilterOperand& op) {
  switch (op.kind) {
    case OperandKind::reg:
      return {reinterpret_cast<uint8_t*>(&regs_[op.value & 7])};
    case OperandKind::memReg:
      return {&memory_.byteAt(regs_[op.value & 7] + op.offset)};
    case OperandKind::memAbs:
      return {&memory_.byteAt(op.offset)};
    default:
      return {reinterpret_cast<uint8_t*>(&op.value)};
  }
}

bool FilterMachine::execute(FilterProgram& program) {
  ensureMemory();
  // R0..R6 come from the run, while R7 is always the stack pointer starting at stackTop.
  for (int i = 0; i < 7; ++i) regs_[i] = program.initialRegs[i];
  const uint32_t globalSize =
      program.globals.size() < static_cast<int32_t>(FilterMemory::globalAreaSize)
          ? static_cast<uint32_t>(program.globals.size())
          : FilterMemory::globalAreaSize;
  copyBytes(memory_.data() + FilterMemory::globalArea, program.globals.items(), globalSize);
  // Static bytes follow the globals in the same area and get only the room the globals leave, so
  // globals that fill the area leave no static bytes.
  const uint32_t staticRoom = FilterMemory::globalAreaSize - globalSize;
  const uint32_t staticSize = static_cast<uint32_t>(program.staticBytes.size()) < staticRoom
                                  ? static_cast<uint32_t>(program.staticBytes.size())
                                  : staticRoom;
  copyBytes(memory_.data() + FilterMemory::globalArea + globalSize, program.staticBytes.items(),
            staticSize);
  regs_[7] = stackTop;
  flags_ = 0;

  FilterInstruction* code =
      program.sharedCommands != nullptr ? program.sharedCommands : program.commands.items();
  // A null list gives count 0, which interpret accepts at once. The write to code[0] below thus
  // only happens for a non-null list.
  const int32_t count = code != nullptr ? program.commandCount : 0;
  const bool ok = interpret(code, count);
  // The list may be shared by every run of the definition, so disabling it here stops them all.
  if (!ok) code[0].opcode = opRet;

  uint32_t size =
      memory_.word(FilterMemory::globalArea + filter_globals::resultSize) & FilterMemory::mask;
  uint32_t address =
      memory_.word(FilterMemory::globalArea + filter_globals::resultAddress) & FilterMemory::mask;
  // The program reports its result block through two global words, both masked. A block whose end
  // reaches or passes the memory size yields an empty result at address 0, so resultData always
  // points into memory.
  if (address + size >= FilterMemory::size) address = size = 0;
  program.resultData = memory_.data() + address;
  program.resultSize = size;
  return ok;
}

bool FilterMachine::interpret(FilterInstruction* code, int32_t count) {
  if (count <= 0) return true;
  const uint32_t end = static_cast<uint32_t>(count);
  // The budget is a local copy, so every run starts with the full budget_.
  int64_t budget = budget_;
  uint32_t ip = 0;
  uint32_t& sp = regs_[7];
  auto push = [&](uint32_t value) {
    sp -= 4;
    memory_.setWord(sp, value);
  };

  for (;;) {
    FilterInstruction& in = code[ip];
    // Both operands are resolved for every instruction. An absent operand resolves to its own
    // value field, so nothing outside the instruction is touched.
    const Cell a = resolve(in.op1);
    const Cell b = resolve(in.op2);
    const bool bm = in.byteMode;
    const uint32_t op = in.opcode;
    bool transfer = false;
    uint32_t target = 0;
    switch (op) {
      case opMov:
        a.set(bm, b.get(bm));
        break;
      case opAdd:
      case opAdc: {
        // add is adc without a carry in: with none, r == x only for a zero addend (no carry).
        const uint32_t carry = op == opAdc ? (flags_ & filterFlagCarry) : 0;
        // Flags come from the 32-bit r even in byte mode. For example, 0xFF + 1 stores 0x00 but r
        // = 0x100, so neither ZF nor CF is set. A zero result sets ZF alone: 0xFFFFFFFF + 1
        // reports no carry.
        const uint32_t x = a.get(bm), r = x + b.get(bm) + carry;
        a.set(bm, r);
        flags_ = r == 0 ? filterFlagZero
                        : (((r < x || (r == x && carry)) ? filterFlagCarry : 0) |
                           (r & filterFlagSign));
        break;
      }
      case opCmp:
      case opSub:
      case opSbb: {
        const uint32_t carry = op == opSbb ? (flags_ & filterFlagCarry) : 0;
        const uint32_t x = a.get(bm), r = x - b.get(bm) - carry;
        if (op != opCmp) a.set(bm, r);
        // A borrow makes r wrap above x. For example, 1 - 2 gives 0xFFFFFFFF, which sets both CF
        // and SF.
        flags_ = r == 0 ? filterFlagZero
                        : (((r > x || (r == x && carry)) ? filterFlagCarry : 0) |
                           (r & filterFlagSign));
        break;
      }
      case opInc:
      case opDec: {
        // Decrement adds UINT32_MAX, which wraps to subtracting one.
        const uint32_t r = a.get(bm) + (op == opInc ? 1 : UINT32_MAX);
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opXor:
      case opAnd:
      case opOr:
      case opTest: {
        const uint32_t x = a.get(bm), y = b.get(bm);
        const uint32_t r = op == opXor ? x ^ y : op == opOr ? x | y : x & y;
        if (op != opTest) a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opJz:
      case opJnz:
      case opJmp:
      case opJs:
      case opJns:
      case opJb:
      case opJbe:
      case opJa:
      case opJae:
        transfer = jumpTaken(op, flags_);
        break;
      case opPush:
        sp -= 4;
        memory_.setWord(sp, a.get(false));
        break;
      case opPop:
        a.set(false, memory_.word(sp));
        sp += 4;
        break;
      case opCall:
        push(ip + 1);
        transfer = true;
        break;
      case opRet:
        // A return with an empty stack, or to an index past the list, ends the run successfully.
        // This is how the final appended ret finishes a program.
        if (sp >= stackTop) return true;
        target = memory_.word(sp);
        if (target >= end) return true;
        if (--budget <= 0) return false;
        sp += 4;
        ip = target;
        continue;
      case opNot:
        a.set(bm, ~a.get(bm));
        break;
      case opShl:
      case opShr:
      case opSar: {
        // The count is masked to 0..31, and CF is the last bit shifted out. For example, shl
        // 0x80000001 by 1 gives 2 with CF set. A count of 0 leaves x unchanged but takes CF from
        // bit 0 (shl) or bit 31 (shr, sar).
        const uint32_t x = a.get(bm), n = b.get(bm), shift = n & 31, last = (n - 1) & 31;
        uint32_t r, carry;
        if (op == opShl) {
          r = x << shift;
          carry = (x << last) >> 31;
        } else {
          r = op == opShr ? x >> shift : static_cast<uint32_t>(static_cast<int32_t>(x) >> shift);
          carry = (x >> last) & 1;
        }
        a.set(bm, r);
        flags_ = resultFlags(r) | (carry != 0 ? filterFlagCarry : 0);
        break;
      }
      case opNeg: {
        const uint32_t r = 0u - a.get(bm);
        a.set(bm, r);
        // Any nonzero result sets CF.
        flags_ = r == 0 ? filterFlagZero : (filterFlagCarry | (r & filterFlagSign));
        break;
      }
      case opPusha: {
        const uint32_t s = sp;
        // R0 goes to s - 4 and so on down to R7 at s - 32.
        for (uint32_t i = 0; i < 8; ++i) memory_.setWord(s - 4 * (i + 1), regs_[i]);
        sp = s - 32;
        break;
      }
      case opPopa: {
        const uint32_t s = sp;
        // R7 is reloaded from the stack. After a matching pusha, that restores the stack pointer
        // to its value before pusha, instead of adding 32.
        for (uint32_t i = 0; i < 8; ++i) regs_[7 - i] = memory_.word(s + 4 * i);
        break;
      }
      case opPushf:
        push(flags_);
        break;
      case opPopf:
        flags_ = memory_.word(sp);
        sp += 4;
        break;
      case opMovzx:
      case opMovsx: {
        // Only the first byte of the source is read, whatever the byte-mode bit says.
        const uint32_t v = b.get(true);
        a.set(false, op == opMovzx ? v : static_cast<uint32_t>(static_cast<int8_t>(v)));
        break;
      }
      case opXchg: {
        const uint32_t x = a.get(bm);
        a.set(bm, b.get(bm));
        b.set(bm, x);
        break;
      }
      case opMul:
        a.set(bm, a.get(bm) * b.get(bm));
        break;
      case opDiv: {
        const uint32_t divisor = b.get(bm);
        // A zero divisor leaves the destination unchanged, and no flags change.
        if (divisor != 0) a.set(bm, a.get(bm) / divisor);
        break;
      }
      case opStandard:
        // The built-in routine works directly on the block in memory and on the registers.
        runStandardFilter(static_cast<StandardFilter>(in.op1.value), memory_, regs_);
        break;
      default:  // print, and nothing else can be produced
        break;
    }
    if (transfer) {
      // Past the list the program ends successfully; otherwise the transfer costs one
      // instruction, and an exhausted budget fails the run.
      target = a.get(false);
      // The target is read as a word. For an immediate it is the index that prepare computed;
      // otherwise it is the register or memory value at this moment.
      if (target >= end) return true;
      if (--budget <= 0) return false;
      ip = target;
      continue;
    }
    // The budget is tested only on transfers. Straight-line code always reaches the end of the
    // list, so only loops can exhaust the budget.
    --budget;
    if (++ip >= end) return true;
  }
}

}  // namespace yel
