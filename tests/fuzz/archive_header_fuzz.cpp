// Fuzz target for the archive reader: the input is taken as an archive file (marker search, main
// header, every block header, the comment). Nothing may read outside a buffer or loop forever.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "archive/archive_reader.h"
#include "unpack/comment.h"
#include "run/error_reporter.h"
#include "ui/scripted/scripted_interaction.h"
#include "fatal_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("yel-header-fuzz-" + std::to_string(std::random_device()()) + ".yel"))
          .string();
  static yel::ScriptedInteraction ui;
  ui.install();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  yel::fuzz::runGuarded([&] {
    // A password given ahead: encrypted headers are decrypted (to garbage) without a prompt.
    yel::ExtractionOptions options;
    options.password[0] = 'x';
    yel::ArchiveReader reader(&options);
    if (reader.openArchive(path.c_str(), nullptr)) {
      yel::GrowableArray<uint8_t> comment;
      yel::readComment(reader, comment);
      int blocks = 0;
      while (reader.isOpen() && reader.readHeader() != 0 && ++blocks < 100000) reader.seekToNextBlock();
    }
  });
  ui.lines.clear();
  std::remove(path.c_str());
  return 0;
}
