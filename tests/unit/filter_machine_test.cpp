// The filter machine: numbers of the code format, preparation (check byte, standard programs,
// jump targets, static data), the interpreter's opcodes and flags, the budget, the result area,
// and genuine hand-assembled programs against the native routines.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "filter_test_support.h"

namespace yel::test {
namespace {

std::vector<uint8_t> bitsToBytes(const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  std::vector<uint8_t> out;
  BitWriter bits(out);
  for (const auto& f : fields) bits.put(f.first, f.second);
  bits.put(0, 24);
  return out;
}

struct MachineFixture : ::testing::Test {
  FilterMachine machine;
  FilterProgram definition;
  void SetUp() override { machine.ensureMemory(); }

  void prepare(const std::vector<uint8_t>& code) {
    machine.prepare(code.data(), static_cast<uint32_t>(code.size()), definition);
  }
  // Runs the prepared definition over `block` as a scheduled run would: R3 the global area,
  // R4 the block length, R6 the file position, `regs` R0 to R2 (and R5), globals with the length.
  std::vector<uint8_t> run(const std::vector<uint8_t>& block, std::array<uint32_t, 3> regs = {},
                           uint32_t filePos = 0, bool* ok = nullptr) {
    FilterProgram r;
    r.sharedCommands = definition.commands.items();
    r.commandCount = definition.commandCount;
    r.staticBytes.assign(definition.staticBytes);
    for (int i = 0; i < 3; ++i) r.initialRegs[i] = regs[i];
    r.initialRegs[3] = FilterMemory::globalArea;
    r.initialRegs[4] = static_cast<uint32_t>(block.size());
    r.initialRegs[6] = filePos;
    r.globals.setSize(static_cast<int32_t>(filter_globals::fixedSize));
    std::memset(r.globals.items(), 0, filter_globals::fixedSize);
    FilterMemory::store32(r.globals.items() + filter_globals::resultSize,
                          static_cast<uint32_t>(block.size()));
    machine.setMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    const bool result = machine.execute(r);
    if (ok != nullptr) *ok = result;
    return std::vector<uint8_t>(r.resultData, r.resultData + r.resultSize);
  }
};

TEST(FilterNumber, AllFourForms) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> bits;
    uint32_t value;
    int32_t consumed;
  } cases[] = {
      {{{0b00, 2}, {0xB, 4}}, 0xB, 6},
      {{{0b01, 2}, {0b0000, 4}, {0x05, 8}}, 0xFFFFFF05, 14},
      {{{0b01, 2}, {0b0000, 4}, {0xFF, 8}}, 0xFFFFFFFF, 14},
      {{{0b01, 2}, {0b0001, 4}, {0b0110, 4}}, 0x16, 10},
      {{{0b10, 2}, {0xBEEF, 16}}, 0xBEEF, 18},
      {{{0b11, 2}, {0xDEAD, 16}, {0xBEEF, 16}}, 0xDEADBEEF, 34},
  };
  for (const Case& c : cases) {
    for (uint32_t lead = 0; lead < 8; lead += 3) {  // also from inside a byte
      auto fields = c.bits;
      fields.insert(fields.begin(), {0, lead});
      auto bytes = bitsToBytes(fields);
      BitReader reader(static_cast<int32_t>(bytes.size()));
      std::memcpy(reader.buffer, bytes.data(), bytes.size());
      reader.skipBits(lead);
      EXPECT_EQ(readFilterNumber(reader), c.value) << std::hex << c.value;
      EXPECT_EQ(reader.bytePos * 8 + reader.bitPos, c.consumed + static_cast<int32_t>(lead));
    }
  }
  // The writer's form reads back.
  for (uint32_t v : {0u, 15u, 16u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFEFFu, 0xFFFFFF00u}) {
    std::vector<uint8_t> bytes;
    BitWriter bits(bytes);
    putFilterNumber(bits, v);
    bits.put(0, 24);
    BitReader reader(static_cast<int32_t>(bytes.size()));
    std::memcpy(reader.buffer, bytes.data(), bytes.size());
    EXPECT_EQ(readFilterNumber(reader), v);
  }
}

// Relative jump immediates below 256 count from the jump's own index (here 50).
TEST_F(MachineFixture, JumpImmediatesBecomeInstructionIndices) {
  struct Case {
    uint32_t immediate;
    uint32_t target;
  } cases[] = {{255, 41}, {136, 50u - 128u}, {16, 58},  {15, 49}, {8, 42},
               {7, 57},   {0, 50},           {300, 44}, {256, 0}};
  for (const Case& c : cases) {
    FilterAsm a;
    for (int i = 0; i < 50; ++i) a.op(opPrint);
    a.jumpRaw(opJz, c.immediate);
    a.op(opCall, R(2));  // not an immediate: stays the register
    prepare(a.code());
    ASSERT_GE(definition.commandCount, 53);
    EXPECT_EQ(definition.commands[50].opcode, uint32_t{opJz});
    EXPECT_EQ(definition.commands[50].op1.value, c.target) << c.immediate;
    EXPECT_EQ(definition.commands[51].op1.kind, OperandKind::reg);
    EXPECT_EQ(definition.commands[51].op1.value, 2u);
  }
}

// Every opcode's flag rule: op R0, R1 with R0 = a, R1 = b, after the flags were set to `before`.
TEST_F(MachineFixture, ArithmeticFlagTable) {
  constexpr uint32_t C = filterFlagCarry, Z = filterFlagZero, S = filterFlagSign;
  struct Case {
    uint32_t opcode;
    bool byteMode;
    uint32_t a, b, before;
    uint32_t result, flags;
  } cases[] = {
      {opCmp, false, 5, 5, 0, 5, Z},
      {opCmp, false, 3, 5, 0, 3, C | S},
      {opCmp, false, 5, 3, C, 5, 0},
      {opAdd, false, 0xFFFFFFFF, 1, 0, 0, Z},  // overflow to 0: ZF alone
      {opAdd, false, 0x7FFFFFFF, 1, 0, 0x80000000, S},
      {opAdd, false, 0xFFFFFFFF, 2, 0, 1, C},
      {opAdd, true, 0xABCDEFFF, 1, Z, 0xABCDEF00, 0},  // byte 0xFF + 1 = 0x100: no flag
      {opSub, false, 3, 5, 0, 0xFFFFFFFE, C | S},
      {opSub, false, 5, 5, 0, 0, Z},
      {opSub, true, 0x1234, 0x35, 0, 0x12FF, C | S},  // 0x34 - 0x35 as 32-bit
      {opInc, false, 0xFFFFFFFF, 0, 0, 0, Z},
      {opInc, false, 0x7FFFFFFF, 0, C, 0x80000000, S},
      {opInc, true, 0x1FF, 0, 0, 0x100, 0},
      {opDec, false, 1, 0, 0, 0, Z},
      {opDec, false, 0, 0, 0, 0xFFFFFFFF, S},
      {opXor, false, 0xF0, 0xF0, C, 0, Z},
      {opAnd, false, 0x80000001, 0xFFFFFFFF, 0, 0x80000001, S},
      {opOr, false, 0, 0, 0, 0, Z},
      {opTest, false, 1, 2, C, 1, Z},
      {opShl, false, 0x80000001, 0, 0, 0x80000001, S | C},  // CF from bit 0
      {opShl, false, 0x80000000, 1, 0, 0, Z | C},
      {opShl, false, 1, 4, C, 16, 0},
      {opShl, false, 1, 33, 0, 2, 0},  // modulo 32
      {opShr, false, 3, 1, 0, 1, C},
      {opShr, false, 0x80000000, 31, 0, 1, 0},
      {opSar, false, 0x80000000, 4, 0, 0xF8000000, S},
      {opSar, true, 0x80, 1, 0, 0x40, 0},  // the byte is zero-extended first
      {opSar, false, 0xFFFFFFFF, 1, 0, 0xFFFFFFFF, S | C},
      {opNeg, false, 0, 0, C, 0, Z},
      {opNeg, false, 1, 0, 0, 0xFFFFFFFF, C | S},
      {opNeg, false, 0xFFFFFFFF, 0, 0, 1, C},
      {opAdc, false, 0xFFFFFFFF, 0, C, 0, Z},
      {opAdc, false, 5, 5, C, 11, 0},
      {opAdc, false, 0xFFFFFFFF, 0xFFFFFFFF, C, 0xFFFFFFFF, C | S},  // r == a with carry in
      {opAdc, false, 5, 0, 0, 5, 0},
      {opSbb, false, 5, 5, C, 0xFFFFFFFF, C | S},
      {opSbb, false, 0, 0xFFFFFFFF, C, 0, Z},
      {opSbb, false, 5, 0xFFFFFFFF, C, 5, C},
      {opSbb, false, 7, 2, 0, 5, 0},
      // No flags: they stay as they were.
      {opMov, false, 1, 0, C | S, 0, C | S},
      {opMov, true, 0x1234, 0x56, Z, 0x1256, Z},
      {opNot, false, 0x0F, 0, C, 0xFFFFFFF0, C},
      {opNot, true, 0x1234, 0, 0, 0x12CB, 0},
      {opMul, false, 0x10000, 0x10000, S, 0, S},
      {opMul, false, 7, 6, 0, 42, 0},
      {opMul, true, 0x2311, 0x11, 0, 0x2321, 0},  // 0x11 * 0x11 = 0x121, low byte stored
      {opDiv, false, 7, 2, C, 3, C},
      {opDiv, false, 7, 0, 0, 7, 0},  // unchanged
      {opXchg, false, 1, 2, Z, 2, Z},
      {opMovzx, false, 0xFFFFFFFF, 0x1F0, 0, 0xF0, 0},
      {opMovsx, false, 0, 0x1F0, 0, 0xFFFFFFF0, 0},
  };
  for (const Case& c : cases) {
    FilterAsm a;
    a.op(opPush, Imm(c.before));
    a.op(opPopf);
    if (FilterAsm::operandCount(c.opcode) == 2) {
      a.op(c.opcode, R(0), R(1), c.byteMode);
    } else {
      a.op(c.opcode, R(0), {OperandKind::none, 0, 0}, c.byteMode);
    }
    prepare(a.code());
    run({}, {c.a, c.b, 0});
    EXPECT_EQ(machine.reg(0), c.result)
        << "opcode " << c.opcode << " a " << std::hex << c.a << " b " << c.b;
    EXPECT_EQ(machine.flags(), c.flags)
        << "opcode " << c.opcode << " a " << std::hex << c.a << " b " << c.b;
    if (c.opcode == opXchg) {
      EXPECT_EQ(machine.reg(1), c.a);
    }
  }
}

// Conditional jumps against the flags they test, taken or not.
TEST_F(MachineFixture, ConditionalJumpsFollowTheirFlags) {
  constexpr uint32_t C = filterFlagCarry, Z = filterFlagZero, S = filterFlagSign;
  struct Case {
    uint32_t opcode;
    uint32_t flags;
    bool taken;
  } cases[] = {
      {opJz, Z, true},   {opJz, C | S, false}, {opJnz, 0, true}, {opJnz, Z, false},
      {opJs, S, true},   {opJs, C, false},     {opJns, Z, true}, {opJns, S, false},
      {opJb, C, true},   {opJb, Z, false},     {opJbe, Z, true}, {opJbe, C, true},
      {opJbe, S, false}, {opJa, S, true},      {opJa, C, false}, {opJa, Z, false},
      {opJae, Z, true},  {opJae, C, false},    {opJmp, 0, true},
  };
  for (const Case& c : cases) {
    uint32_t skip = 0;
    FilterAsm a;
    a.op(opPush, Imm(c.flags));
    a.op(opPopf);
    a.jump(c.opcode, &skip);
    a.op(opMov, R(0), Imm(1));
    skip = a.at();
    prepare(a.code());
    run({});
    EXPECT_EQ(machine.reg(0), c.taken ? 0u : 1u) << c.opcode << " flags " << c.flags;
  }
}

TEST_F(MachineFixture, StackCallReturnAndEndings) {
  // call/ret through the stack, push/pop, pusha/popa restoring every register and R7.
  uint32_t sub = 0, end = 0;
  FilterAsm a;
  a.jump(opCall, &sub);
  a.op(opInc, R(1));
  a.op(opPush, Imm(0x1234));
  a.op(opPop, R(2));
  a.op(opMov, R(6), R(7));  // R7 back at the top
  a.op(opPusha);
  a.op(opMov, R(0), Imm(99));
  a.op(opMov, R(6), Imm(98));
  a.op(opPopa);
  a.jump(opJmp, &end);
  sub = a.at();
  a.op(opInc, R(0));
  a.op(opRet);
  end = a.at();
  prepare(a.code());
  bool ok = false;
  run({}, {0, 0, 0}, 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(machine.reg(0), 1u);  // popa restored the value before pusha
  EXPECT_EQ(machine.reg(1), 1u);
  EXPECT_EQ(machine.reg(2), 0x1234u);
  EXPECT_EQ(machine.reg(6), FilterMachine::stackTop);
  EXPECT_EQ(machine.reg(7), FilterMachine::stackTop);

  // A jump past the last instruction ends the program successfully; so does a return whose
  // address lies past the list.
  for (bool viaRet : {false, true}) {
    FilterAsm b;
    if (viaRet) {
      b.op(opPush, Imm(1000));
      b.op(opRet);
    } else {
      b.jumpRaw(opJmp, 1000 + 256);
    }
    b.op(opMov, R(0), Imm(7));
    prepare(b.code());
    run({}, {0, 0, 0}, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(machine.reg(0), 0u);
  }
}

// An immediate used as a destination is the instruction's own cell: shared by every run of the
// definition, it keeps what an earlier run stored there.
TEST_F(MachineFixture, ImmediateDestinationKeepsItsValueAcrossRuns) {
  FilterAsm a;
  a.op(opXchg, R(0), Imm(7));
  prepare(a.code());
  run({}, {100, 0, 0});
  EXPECT_EQ(machine.reg(0), 7u);
  run({}, {200, 0, 0});
  EXPECT_EQ(machine.reg(0), 100u);
}

TEST_F(MachineFixture, MemoryOperandsWrapAtTheMemorySize) {
  FilterAsm a;
  a.op(opMov, Mem(0), Imm(0xA1B2C3D4));           // R0 = 0x12340010: address 0x00010
  a.op(opMov, Mem(1, 0x10), Imm(0x11223344));     // 0x3FFF8 + 0x10: address 0x00008
  a.op(opMov, MemAbs(0x7FFF0), Imm(0x55667788));  // address 0x3FFF0
  a.op(opMov, MemAbs(0x3FFFE), Imm(0x99AABBCC));  // the word's top bytes go to the slack
  a.op(opMovzx, R(2), MemAbs(0x3FFFF));
  prepare(a.code());
  run({}, {0x12340010, 0x3FFF8, 0});
  FilterMemory& mem = machine.memory();
  EXPECT_EQ(mem.word(0x10), 0xA1B2C3D4u);
  EXPECT_EQ(mem.word(0x08), 0x11223344u);
  EXPECT_EQ(mem.word(0x3FFF0), 0x55667788u);
  EXPECT_EQ(machine.reg(2), 0xBBu);
  EXPECT_EQ(mem.data()[0], 0u);  // nothing wrapped to address 0
}

// A program that loops for ever fails at the budget: its result comes from the result words as
// they stand, and its instruction list is disabled for every later run.
TEST_F(MachineFixture, BudgetExhaustionDisablesTheProgram) {
  FilterAsm a;
  a.op(opInc, R(0));
  a.jumpRaw(opJmp, 256);  // back to instruction 0
  prepare(a.code());
  const std::vector<uint8_t> block = {1, 2, 3};
  bool ok = true;
  EXPECT_EQ(run(block, {}, 0, &ok), block);
  EXPECT_FALSE(ok);
  // Every instruction counts once: inc and jump alternate until the budget is gone.
  EXPECT_NEAR(double(machine.reg(0)), FilterMachine::instructionBudget / 2.0, 2.0);
  EXPECT_EQ(definition.commands[0].opcode, uint32_t{opRet});
  EXPECT_EQ(run(block, {}, 0, &ok), block);
  EXPECT_TRUE(ok);
  EXPECT_EQ(machine.reg(0), 0u);
}

TEST_F(MachineFixture, ResultWordsChooseTheResultAndAnAreaPastTheMemoryIsEmpty) {
  struct Case {
    uint32_t address, size;
    uint32_t expectAddress, expectSize;
  } cases[] = {
      {0x100, 0x20, 0x100, 0x20},
      {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
      {0x3FFF0, 0x10, 0, 0},              // reaching 0x40000
      {0x7FFF0, 0x4000F, 0x3FFF0, 0x0F},  // both masked first
      {0x3FFFF, 0x3FFFF, 0, 0},
  };
  for (const Case& c : cases) {
    FilterAsm a;
    a.op(opMov, MemAbs(FilterMemory::globalArea + filter_globals::resultAddress), Imm(c.address));
    a.op(opMov, MemAbs(FilterMemory::globalArea + filter_globals::resultSize), Imm(c.size));
    prepare(a.code());
    FilterProgram r;
    r.sharedCommands = definition.commands.items();
    r.commandCount = definition.commandCount;
    machine.execute(r);
    EXPECT_EQ(r.resultData, machine.memory().data() + c.expectAddress) << std::hex << c.address;
    EXPECT_EQ(r.resultSize, c.expectSize) << std::hex << c.address;
  }
}

TEST_F(MachineFixture, CheckByteMismatchGivesAProgramThatOnlyReturns) {
  FilterAsm a;
  a.op(opMov, Mem(0), Imm(0xFFFFFFFF));
  auto code = a.code();
  code[0] ^= 1;
  prepare(code);
  EXPECT_EQ(definition.commandCount, 1);
  EXPECT_EQ(definition.commands[0].opcode, uint32_t{opRet});
  const std::vector<uint8_t> block = {9, 8, 7, 6};
  EXPECT_EQ(run(block), block);
  code[0] ^= 1;
  prepare(code);
  EXPECT_EQ(run(block), std::vector<uint8_t>(4, 0xFF));
}

// Static data follows the globals in the global area; the program reads it there.
TEST_F(MachineFixture, StaticDataFollowsTheGlobals) {
  FilterAsm a;
  a.op(opMov, R(0), MemAbs(FilterMemory::globalArea + filter_globals::fixedSize));
  prepare(a.code({0x44, 0x33, 0x22, 0x11, 0x55}));
  EXPECT_EQ(definition.staticBytes.size(), 5);
  run({});
  EXPECT_EQ(machine.reg(0), 0x11223344u);
}

// Code with a standard program's fingerprint becomes one instruction that runs its routine; the
// same CRC at another length, or another CRC at that length, is interpreted.
TEST_F(MachineFixture, StandardProgramsAreRecognisedByLengthAndCrc) {
  for (const StandardFilterFingerprint& row : standardFilterFingerprints) {
    auto code = standardCode(row.kind);
    ASSERT_EQ(code.size(), row.codeSize);
    EXPECT_EQ(standardFilterKind(code.data(), row.codeSize), row.kind);
    prepare(code);
    ASSERT_GE(definition.commandCount, 2);
    EXPECT_EQ(definition.commands[0].opcode, uint32_t{opStandard});
    EXPECT_EQ(definition.commands[0].op1.value, static_cast<uint32_t>(row.kind));
    EXPECT_EQ(definition.commandCount, 2);  // the code itself is not parsed
    EXPECT_EQ(definition.commands[1].opcode, uint32_t{opRet});

    auto longer = codeWithFingerprint(row.codeSize + 1, row.crc);
    ASSERT_FALSE(longer.empty());
    EXPECT_EQ(standardFilterKind(longer.data(), row.codeSize + 1), StandardFilter::none);
    prepare(longer);
    EXPECT_NE(definition.commands[0].opcode, uint32_t{opStandard});
    auto otherCrc = code;
    otherCrc[1] ^= 0x40;
    otherCrc[2] ^= 0x40;  // check byte still right
    EXPECT_EQ(standardFilterKind(otherCrc.data(), row.codeSize), StandardFilter::none);
  }
  // The recognised delta program runs natively: R0 channels.
  prepare(standardCode(StandardFilter::delta));
  EXPECT_EQ(run({1, 1, 1}, {1, 0, 0}), (std::vector<uint8_t>{255, 254, 253}));
}

// The x86 call transform written as a filter program: the interpreter must give what the native
// routine gives, on random code-like blocks at several file positions.
std::vector<uint8_t> x86CallProgram() {
  uint32_t loop = 0, end = 0, negative = 0, skip = 0;
  FilterAsm a;
  a.op(opCmp, R(4), Imm(maxFilterBlock));
  a.jump(opJae, &end);
  a.op(opMov, R(0), Imm(0));  // pos
  loop = a.at();
  a.op(opMov, R(1), R(0));
  a.op(opAdd, R(1), Imm(4));
  a.op(opCmp, R(1), R(4));
  a.jump(opJae, &end);          // while pos + 4 < size
  a.op(opMovzx, R(2), Mem(0));  // b = mem[pos]
  a.op(opInc, R(0));
  a.bop(opCmp, R(2), Imm(0xE8));
  a.jump(opJnz, &loop);
  a.op(opMov, R(3), R(0));
  a.op(opAdd, R(3), R(6));    // here = pos + filePos
  a.op(opMov, R(5), Mem(0));  // a = operand
  a.op(opTest, R(5), R(5));
  a.jump(opJs, &negative);
  a.op(opCmp, R(5), Imm(0x1000000));
  a.jump(opJae, &skip);
  a.op(opSub, R(5), R(3));
  a.op(opMov, Mem(0), R(5));
  a.jump(opJmp, &skip);
  negative = a.at();
  a.op(opMov, R(2), R(5));
  a.op(opAdd, R(2), R(3));
  a.jump(opJs, &skip);  // a + here < 0: unchanged
  a.op(opAdd, R(5), Imm(0x1000000));
  a.op(opMov, Mem(0), R(5));
  skip = a.at();
  a.op(opAdd, R(0), Imm(4));
  a.jump(opJmp, &loop);
  end = a.at();
  return a.code();
}

TEST_F(MachineFixture, HandAssembledX86ProgramMatchesTheNativeRoutine) {
  std::mt19937 rng(7);
  const auto code = x86CallProgram();
  const auto native = standardCode(StandardFilter::x86Call);
  FilterProgram nativeDefinition;
  machine.prepare(native.data(), static_cast<uint32_t>(native.size()), nativeDefinition);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> block(1 + rng() % 3000);
    for (uint8_t& b : block) {
      const uint32_t r = rng() % 16;
      b = r < 3 ? 0xE8 : r < 5 ? 0x00 : r < 7 ? 0xFF : r == 7 ? 0x01 : static_cast<uint8_t>(rng());
    }
    const uint32_t filePos = round % 4 == 0 ? 0 : rng();
    prepare(code);
    const auto interpreted = run(block, {}, filePos);
    std::swap(definition, nativeDefinition);
    const auto builtIn = run(block, {}, filePos);
    std::swap(definition, nativeDefinition);
    ASSERT_EQ(interpreted, builtIn) << "round " << round;
    if (round == 0) {
      EXPECT_NE(builtIn, block);
    }
  }
}

// A small byte transform: every byte plus R0 + R5 (the use count), in byte mode.
TEST_F(MachineFixture, HandAssembledByteTransform) {
  prepare(addBytesProgram());
  std::vector<uint8_t> block = {0, 1, 0xFE, 0xFF, 0x80};
  EXPECT_EQ(run(block, {3, 0, 0}), (std::vector<uint8_t>{3, 4, 1, 2, 0x83}));
}

}  // namespace
}  // namespace yel::test
