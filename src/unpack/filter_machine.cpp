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
  if (d >= 256) return d - 256;
  if (d >= 136) return index + d - 264;
  if (d >= 16) return index + d - 8;
  if (d >= 8) return index + d - 16;
  return index + d;
}

// ZF alone for a zero result, else the result's sign as SF.
inline uint32_t resultFlags(uint32_t r) { return r == 0 ? filterFlagZero : (r & filterFlagSign); }

}  // namespace

uint32_t readFilterNumber(BitReader& reader) {
  const uint32_t v = reader.peek16();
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
    if (row.codeSize == size && row.crc == crc) return row.kind;
  }
  return StandardFilter::none;
}

// A resolved operand: a 32-bit cell (register or the instruction's own immediate) or a place in
// the machine's memory (masked address, so a word there stays inside the memory's slack).
struct FilterMachine::Cell {
  uint32_t* word;
  uint8_t* bytes;

  uint32_t get(bool byteMode) const {
    if (word != nullptr) return byteMode ? (*word & 0xFF) : *word;
    return byteMode ? bytes[0] : FilterMemory::load32(bytes);
  }
  void set(bool byteMode, uint32_t v) const {
    if (word != nullptr) {
      *word = byteMode ? ((*word & ~0xFFu) | (v & 0xFF)) : v;
    } else if (byteMode) {
      bytes[0] = static_cast<uint8_t>(v);
    } else {
      FilterMemory::store32(bytes, v);
    }
  }
};

FilterMachine::FilterMachine() : reader_(maxCodeSize + 1) {}

void FilterMachine::setMemory(uint32_t address, const uint8_t* data, uint32_t size) {
  if (address >= FilterMemory::size || !memory_.allocated()) return;
  uint8_t* to = memory_.data() + address;
  if (data == to) return;
  const uint32_t room = FilterMemory::size - address;
  moveBytes(to, data, size < room ? size : room);
}

void FilterMachine::decodeOperand(FilterOperand& op, bool byteMode) {
  const uint32_t v = reader_.peek16();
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
        end = 0;  // the routine replaces the code
      }
      if (reader_.getBits(1)) {
        const uint32_t count = readFilterNumber(reader_) + 1;
        for (uint32_t i = 0; i < count && static_cast<uint32_t>(reader_.bytePos) < end; ++i)
          program.staticBytes.pushByte(static_cast<uint8_t>(reader_.getBits(8)));
      }
      while (static_cast<uint32_t>(reader_.bytePos) < end) {
        FilterInstruction in;
        const uint32_t v = reader_.peek16();
        if ((v & 0x8000) == 0) {
          in.opcode = v >> 12;
          reader_.skipBits(4);
        } else {
          in.opcode = (v >> 10) - 24;
          reader_.skipBits(6);
        }
        const OpcodeInfo& info = opcodeInfo[in.opcode];
        if (info.byteMode) in.byteMode = reader_.getBits(1) != 0;
        if (info.operands >= 1) decodeOperand(in.op1, in.byteMode);
        if (info.operands == 2) decodeOperand(in.op2, in.byteMode);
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

FilterMachine::Cell FilterMachine::resolve(FilterOperand& op) {
  switch (op.kind) {
    case OperandKind::reg:
      return {&regs_[op.value & 7], nullptr};
    case OperandKind::memReg:
      return {nullptr, &memory_.byteAt(regs_[op.value & 7] + op.offset)};
    case OperandKind::memAbs:
      return {nullptr, &memory_.byteAt(op.offset)};
    default:
      return {&op.value, nullptr};
  }
}

bool FilterMachine::execute(FilterProgram& program) {
  ensureMemory();
  for (int i = 0; i < 7; ++i) regs_[i] = program.initialRegs[i];
  const uint32_t globalSize = program.globals.size() < static_cast<int32_t>(FilterMemory::globalAreaSize)
                                  ? static_cast<uint32_t>(program.globals.size())
                                  : FilterMemory::globalAreaSize;
  copyBytes(memory_.data() + FilterMemory::globalArea, program.globals.items(), globalSize);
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
  const int32_t count = code != nullptr ? program.commandCount : 0;
  const bool ok = interpret(code, count);
  if (!ok) code[0].opcode = opRet;

  uint32_t size = memory_.word(FilterMemory::globalArea + filter_globals::resultSize) & FilterMemory::mask;
  uint32_t address =
      memory_.word(FilterMemory::globalArea + filter_globals::resultAddress) & FilterMemory::mask;
  if (address + size >= FilterMemory::size) address = size = 0;
  program.resultData = memory_.data() + address;
  program.resultSize = size;
  return ok;
}

bool FilterMachine::interpret(FilterInstruction* code, int32_t count) {
  if (count <= 0) return true;
  const uint32_t end = static_cast<uint32_t>(count);
  int64_t budget = instructionBudget;
  uint32_t ip = 0;
  uint32_t& sp = regs_[7];
  // A control transfer to `target`: past the list ends the program successfully; otherwise it
  // costs one instruction, and an exhausted budget fails the run.
  enum class Flow { jumped, finished, failed };
  auto transfer = [&](uint32_t target) {
    if (target >= end) return Flow::finished;
    if (--budget <= 0) return Flow::failed;
    ip = target;
    return Flow::jumped;
  };
  auto push = [&](uint32_t value) {
    sp -= 4;
    memory_.setWord(sp, value);
  };

  for (;;) {
    FilterInstruction& in = code[ip];
    const Cell a = resolve(in.op1);
    const Cell b = resolve(in.op2);
    const bool bm = in.byteMode;
    bool jump = false;
    uint32_t target = 0;
    switch (in.opcode) {
      case opMov:
        a.set(bm, b.get(bm));
        break;
      case opCmp: {
        const uint32_t x = a.get(bm), r = x - b.get(bm);
        flags_ = r == 0 ? filterFlagZero : ((r > x ? filterFlagCarry : 0) | (r & filterFlagSign));
        break;
      }
      case opAdd: {
        const uint32_t x = a.get(bm), r = x + b.get(bm);
        flags_ = r == 0 ? filterFlagZero : ((r < x ? filterFlagCarry : 0) | (r & filterFlagSign));
        a.set(bm, r);
        break;
      }
      case opSub: {
        const uint32_t x = a.get(bm), r = x - b.get(bm);
        flags_ = r == 0 ? filterFlagZero : ((r > x ? filterFlagCarry : 0) | (r & filterFlagSign));
        a.set(bm, r);
        break;
      }
      case opJz:
        jump = (flags_ & filterFlagZero) != 0;
        break;
      case opJnz:
        jump = (flags_ & filterFlagZero) == 0;
        break;
      case opInc: {
        const uint32_t r = a.get(bm) + 1;
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opDec: {
        const uint32_t r = a.get(bm) - 1;
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opJmp:
        jump = true;
        break;
      case opXor: {
        const uint32_t r = a.get(bm) ^ b.get(bm);
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opAnd: {
        const uint32_t r = a.get(bm) & b.get(bm);
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opOr: {
        const uint32_t r = a.get(bm) | b.get(bm);
        a.set(bm, r);
        flags_ = resultFlags(r);
        break;
      }
      case opTest:
        flags_ = resultFlags(a.get(bm) & b.get(bm));
        break;
      case opJs:
        jump = (flags_ & filterFlagSign) != 0;
        break;
      case opJns:
        jump = (flags_ & filterFlagSign) == 0;
        break;
      case opJb:
        jump = (flags_ & filterFlagCarry) != 0;
        break;
      case opJbe:
        jump = (flags_ & (filterFlagCarry | filterFlagZero)) != 0;
        break;
      case opJa:
        jump = (flags_ & (filterFlagCarry | filterFlagZero)) == 0;
        break;
      case opJae:
        jump = (flags_ & filterFlagCarry) == 0;
        break;
      case opPush:
        sp -= 4;
        memory_.setWord(sp, a.get(false));
        break;
      case opPop:
        a.set(false, memory_.word(sp));
        sp += 4;
        break;
      case opCall: {
        push(ip + 1);
        const Flow flow = transfer(a.get(false));
        if (flow == Flow::jumped) continue;
        return flow == Flow::finished;
      }
      case opRet: {
        if (sp >= stackTop) return true;
        const uint32_t t = memory_.word(sp);
        if (t >= end) return true;
        if (--budget <= 0) return false;
        sp += 4;
        ip = t;
        continue;
      }
      case opNot:
        a.set(bm, ~a.get(bm));
        break;
      case opShl: {
        const uint32_t x = a.get(bm), n = b.get(bm), r = x << (n & 31);
        const uint32_t carry = ((x << ((n - 1) & 31)) & 0x80000000u) != 0 ? filterFlagCarry : 0;
        a.set(bm, r);
        flags_ = resultFlags(r) | carry;
        break;
      }
      case opShr: {
        const uint32_t x = a.get(bm), n = b.get(bm), r = x >> (n & 31);
        const uint32_t carry = (x >> ((n - 1) & 31)) & 1 ? filterFlagCarry : 0;
        a.set(bm, r);
        flags_ = resultFlags(r) | carry;
        break;
      }
      case opSar: {
        const uint32_t x = a.get(bm), n = b.get(bm);
        const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(x) >> (n & 31));
        const uint32_t carry = (x >> ((n - 1) & 31)) & 1 ? filterFlagCarry : 0;
        a.set(bm, r);
        flags_ = resultFlags(r) | carry;
        break;
      }
      case opNeg: {
        const uint32_t r = 0u - a.get(bm);
        a.set(bm, r);
        flags_ = r == 0 ? filterFlagZero : (filterFlagCarry | (r & filterFlagSign));
        break;
      }
      case opPusha: {
        const uint32_t s = sp;
        for (uint32_t i = 0; i < 8; ++i) memory_.setWord(s - 4 * (i + 1), regs_[i]);
        sp = s - 32;
        break;
      }
      case opPopa: {
        const uint32_t s = sp;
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
        a.set(false, b.get(true));
        break;
      case opMovsx:
        a.set(false, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b.get(true)))));
        break;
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
        if (divisor != 0) a.set(bm, a.get(bm) / divisor);
        break;
      }
      case opAdc: {
        const uint32_t carry = flags_ & filterFlagCarry;
        const uint32_t x = a.get(bm), r = x + b.get(bm) + carry;
        a.set(bm, r);
        flags_ = r == 0 ? filterFlagZero
                        : (((r < x || (r == x && carry)) ? filterFlagCarry : 0) | (r & filterFlagSign));
        break;
      }
      case opSbb: {
        const uint32_t carry = flags_ & filterFlagCarry;
        const uint32_t x = a.get(bm), r = x - b.get(bm) - carry;
        a.set(bm, r);
        flags_ = r == 0 ? filterFlagZero
                        : (((r > x || (r == x && carry)) ? filterFlagCarry : 0) | (r & filterFlagSign));
        break;
      }
      case opStandard:
        runStandardFilter(static_cast<StandardFilter>(in.op1.value), memory_, regs_);
        break;
      default:  // print, and nothing else can be produced
        break;
    }
    if (jump) {
      target = a.get(false);
      const Flow flow = transfer(target);
      if (flow == Flow::jumped) continue;
      return flow == Flow::finished;
    }
    --budget;
    if (++ip >= end) return true;
  }
}

}  // namespace yel
