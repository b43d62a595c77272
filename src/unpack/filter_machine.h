// The filter machine: a small 32-bit register machine that runs the filter programs carried in
// compressed data over blocks of the decoded output. `prepare` turns a program's byte code into a
// list of instructions once; `execute` runs a prepared program over the block that filter
// scheduling (filter_scheduler.h) has placed at address 0 of the machine's memory. Code that is
// one of the seven standard programs (standard_filters.h), recognised by its length and CRC-32,
// becomes a single instruction that runs the built-in routine instead.
//
// Decisions where the format leaves the choice to us (all only matter for hostile input):
//  - Program code and record bodies are held whole (up to 65535 bytes), never cut at 32 KiB.
//  - Bits read past the end of program code read as zeros.
//  - The memory is zeroed when it is allocated.
//  - A run of a program whose definition never got code (its record failed) does nothing and
//    returns its block unchanged.
//  - A taken jump, call or continuing return costs one instruction of the budget, like any other.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/filter_memory.h"
#include "unpack/standard_filters.h"
#include "util/growable_array.h"

namespace yel {

// Opcodes; the byte code numbers them 0 to 39. `standard` is made only by `prepare`.
// clang-format off
enum FilterOpcode : uint32_t {
  opMov, opCmp, opAdd, opSub, opJz, opJnz, opInc, opDec,
  opJmp, opXor, opAnd, opOr, opTest, opJs, opJns, opJb,
  opJbe, opJa, opJae, opPush, opPop, opCall, opRet, opNot,
  opShl, opShr, opSar, opNeg, opPusha, opPopa, opPushf, opPopf,
  opMovzx, opMovsx, opXchg, opMul, opDiv, opAdc, opSbb, opPrint,
  opStandard,
};
// clang-format on
inline constexpr uint32_t filterCodedOpcodes = 40;

enum class OperandKind : uint8_t {
  reg,     // register `value`
  imm,     // immediate `value`; as a destination it is the instruction's own cell
  memReg,  // memory at register `value` + `offset`
  memAbs,  // memory at `offset`
  none,
};

struct FilterOperand {
  OperandKind kind = OperandKind::none;
  uint32_t value = 0;
  uint32_t offset = 0;
};

struct FilterInstruction {
  uint32_t opcode = opRet;
  bool byteMode = false;
  FilterOperand op1, op2;
};

// A prepared program (a filter definition), or one scheduled run of it: a run shares the
// definition's instructions through sharedCommands and has globals, static bytes and initial
// registers of its own.
struct FilterProgram {
  GrowableArray<FilterInstruction> commands;
  FilterInstruction* sharedCommands = nullptr;
  int32_t commandCount = 0;
  GrowableArray<uint8_t> globals;
  GrowableArray<uint8_t> staticBytes;
  uint32_t initialRegs[7] = {};
  // The filtered block after a run: inside the machine's memory.
  const uint8_t* resultData = nullptr;
  uint32_t resultSize = 0;
};

// Flag bits of the machine.
inline constexpr uint32_t filterFlagCarry = 1;
inline constexpr uint32_t filterFlagZero = 2;
inline constexpr uint32_t filterFlagSign = 0x80000000;

// One number of the filter code and record formats: 2 prefix bits select 4, 8 (or a negative 8),
// 16 or 32 bits of value.
[[nodiscard]] uint32_t readFilterNumber(BitReader& reader);

// The standard program whose fingerprint `code` carries, or StandardFilter::none.
[[nodiscard]] StandardFilter standardFilterKind(const uint8_t* code, uint32_t size);

class FilterMachine {
 public:
  static constexpr uint32_t maxCodeSize = 0xFFFF;
  static constexpr int64_t instructionBudget = 25'000'000;
  static constexpr uint32_t stackTop = FilterMemory::size;  // initial R7

  FilterMachine();
  FilterMachine(const FilterMachine&) = delete;
  FilterMachine& operator=(const FilterMachine&) = delete;

  void ensureMemory() { memory_.ensure(); }
  FilterMemory& memory() { return memory_; }

  // Parses `size` code bytes into program.commands (ending with `ret`), commandCount and
  // staticBytes. Code with a wrong check byte yields a program that only returns.
  void prepare(const uint8_t* code, uint32_t size, FilterProgram& program);
  // Runs `program` over the block at address 0 and sets its resultData and resultSize. False when
  // the program ran out of its budget; its instruction list is then disabled (its first
  // instruction becomes `ret`), so every later run that shares the list ends at once.
  bool execute(FilterProgram& program);
  // Copies min(size, memory size - address) bytes to `address` (nothing from 0x40000 on); the
  // source may lie in the memory itself.
  void setMemory(uint32_t address, const uint8_t* data, uint32_t size);

  // A smaller instruction budget, for fuzzing (where every endless program would otherwise cost
  // the full budget).
  void setInstructionBudget(int64_t budget) { budget_ = budget; }

  // Registers and flags as the last run left them (for tests).
  uint32_t reg(uint32_t i) const { return regs_[i & 7]; }
  uint32_t flags() const { return flags_; }

 private:
  struct Cell;
  void decodeOperand(FilterOperand& op, bool byteMode);
  Cell resolve(FilterOperand& op);
  bool interpret(FilterInstruction* code, int32_t count);

  BitReader reader_;
  FilterMemory memory_;
  uint32_t regs_[8] = {};
  uint32_t flags_ = 0;
  int64_t budget_ = instructionBudget;
};

}  // namespace yel
