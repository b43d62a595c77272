// Fuzz target for the extraction run: the input becomes the blocks of an archive behind a valid
// marker and main header (its first byte chooses the solid flag), and the whole archive is
// decoded and checked entry by entry as `yelpack t` does: packed stream, stored copy, LZ decoder,
// decryption with a password given ahead, volume ends. Nothing is written; nothing may read or
// write outside a buffer or loop forever; a fatal end returns to the target (fatal_end.h).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "run/error_reporter.h"
#include "extract/extractor.h"
#include "pack/block_encoder.h"
#include "ui/scripted/scripted_interaction.h"
#include "fatal_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("yel-extraction-fuzz-" + std::to_string(std::random_device()()) + ".yel"))
          .string();
  static yel::ScriptedInteraction ui;
  ui.install();

  std::vector<uint8_t> archive(yel::block::markerSize);
  yel::block::makeArchiveMarker(archive.data());
  uint16_t mainFlags = size > 0 && (data[0] & 1) != 0 ? yel::block::mainSolid : 0;
  yel::pack::Bytes main = yel::pack::encodeMainHeader(mainFlags, 0);
  archive.insert(archive.end(), main.begin(), main.end());
  if (size > 1) archive.insert(archive.end(), data + 1, data + size);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(archive.data(), 1, archive.size(), f);
    std::fclose(f);
  }
  yel::fuzz::runGuarded([&] {
    yel::ExtractionOptions options;
    options.commandLetter = 'T';
    options.password[0] = 'x';
    options.fileMasks.addString("*");
    options.archiveNames.addString(path.c_str());
    yel::runExtraction(options);
  });
  ui.lines.clear();
  ui.progress.clear();
  std::remove(path.c_str());
  return 0;
}
