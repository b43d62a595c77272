// Fuzz target for filter records, scheduling and the filter machine. Input: a mode byte, then
//  - mode bit 0 clear: a script for a FilterScheduler over a window of its own, command bytes:
//      0 a filter record: its flags byte, then its length and body bytes from the input;
//      1 decoding: 1 to 256 events of up to 287 bytes each (the decoder's largest), flushing first
//        whenever fewer than 288 bytes are free, as the decoder does;
//      2 a flush;  3 a non-solid start (the filter state discarded, the window positions at 0).
//    Checked: output held back for an incomplete block never grows beyond the longest block, so
//    a flush always frees room (otherwise decoding would overwrite unwritten bytes).
//  - mode bit 0 set: program code (2 length bytes, then the code) prepared and executed over the
//    rest of the input as its block, with registers from the input; the result must lie inside
//    the machine's memory.
// Every access stays inside the guarded buffers (the sanitizers watch).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unpack/filter_scheduler.h"
#include "unpack/lz_tables.h"

namespace {

using yel::lzWindowMask;
using yel::lzWindowSize;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
};

struct RecordInput final : yel::FilterRecordBytes {
  Input& in;
  explicit RecordInput(Input& input) : in(input) {}
  int32_t next() override { return in.empty() ? -1 : in.byte(); }
};

struct CountingOutput final : yel::FilterOutput {
  const uint8_t* window = nullptr;
  int64_t written = 0;
  uint32_t sum = 0;
  void add(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
    written += n;
  }
  void writeWindow(uint32_t from, uint32_t to) override {
    if (from > to) {
      add(window + from, lzWindowSize - from);
      from = 0;
    }
    add(window + from, to - from);
  }
  void writeFiltered(const uint8_t* data, uint32_t size) override { add(data, size); }
  int64_t position() const override { return written; }
};

constexpr uint32_t eventMax = 287;
constexpr uint32_t flushMargin = eventMax + 1;
constexpr uint32_t fuzzBudget = 200000;

void runScheduler(Input& in) {
  static std::vector<uint8_t> window(lzWindowSize, 0);
  yel::FilterScheduler scheduler;
  scheduler.machine().setInstructionBudget(fuzzBudget);
  CountingOutput out;
  out.window = window.data();
  uint32_t winPos = 0, flushedPos = 0;
  auto room = [&] {
    return flushedPos == winPos ? lzWindowSize : (flushedPos - winPos) & lzWindowMask;
  };
  auto flush = [&] {
    flushedPos = scheduler.flush(out, window.data(), flushedPos, winPos);
    // What stays unwritten is at most one incomplete block.
    if (((winPos - flushedPos) & lzWindowMask) > yel::maxFilterBlock) std::abort();
  };
  while (!in.empty()) {
    switch (in.byte() & 3) {
      case 0: {
        RecordInput bytes(in);
        const uint32_t flags = in.byte();
        (void)scheduler.readRecord(flags, bytes, winPos, flushedPos);
        break;
      }
      case 1: {
        const uint32_t events = 1 + in.byte();
        const uint8_t seed = in.byte();
        for (uint32_t e = 0; e < events; ++e) {
          if (room() < flushMargin) {
            flush();
            if (room() < flushMargin) std::abort();  // a flush must always free room
          }
          const uint32_t n = (e * 97 + seed) % (eventMax + 1);
          for (uint32_t i = 0; i < n; ++i) {
            window[winPos] = static_cast<uint8_t>(seed + i);
            winPos = (winPos + 1) & lzWindowMask;
          }
        }
        break;
      }
      case 2:
        flush();
        break;
      default:
        scheduler.discard();
        winPos = flushedPos = 0;
        break;
    }
  }
  flush();
}

void runMachine(Input& in) {
  static yel::FilterMachine machine;
  machine.setInstructionBudget(fuzzBudget);
  machine.ensureMemory();
  uint32_t codeSize = in.byte();
  codeSize = (codeSize << 8) | in.byte();
  std::vector<uint8_t> code;
  while (code.size() < codeSize && !in.empty()) code.push_back(in.byte());
  yel::FilterProgram definition;
  machine.prepare(code.data(), static_cast<uint32_t>(code.size()), definition);
  yel::FilterProgram run;
  run.sharedCommands = definition.commands.items();
  run.commandCount = definition.commandCount;
  for (uint32_t& r : run.initialRegs) {
    for (int k = 0; k < 4; ++k) r = (r << 8) | in.byte();
  }
  run.globals.setSize(static_cast<int32_t>(yel::filter_globals::fixedSize));
  std::memset(run.globals.items(), 0, yel::filter_globals::fixedSize);
  const uint32_t blockSize = static_cast<uint32_t>(in.size - in.at);
  yel::FilterMemory::store32(run.globals.items() + yel::filter_globals::resultSize, blockSize);
  machine.setMemory(0, in.data + in.at, blockSize);
  machine.execute(run);
  const uint8_t* memory = machine.memory().data();
  if (run.resultData < memory || run.resultData + run.resultSize > memory + yel::FilterMemory::size)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{data, size};
  const uint8_t mode = in.byte();
  if (mode & 1) {
    runMachine(in);
  } else {
    runScheduler(in);
  }
  return 0;
}
