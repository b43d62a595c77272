// The options that govern how an archive is read: the password for encrypted headers and entries,
// and the command letter of the run. The extraction driver extends this record with its masks.
#pragma once

#include <cstdint>

#include "run/run_state.h"
#include "util/string_list.h"

namespace yel {

struct ExtractionOptions {
  char commandLetter = 0;                 // 'X' for the extraction run, 0 by default
  char password[passwordCapacity] = {};   // empty until given or asked for
  uint8_t restoreSecurity = 0;
  uint8_t setModificationTime = 1;
  // Choices of `yelpack x` and `t` (the installer leaves them off): a mask without a folder part
  // also selects entries of that name in any folder; files go straight into the destination and
  // folders are not made; a file in the way keeps its name and the new one takes "name (N).ext".
  uint8_t masksMatchNames = 0;
  uint8_t withoutPaths = 0;
  uint8_t keepBothOnClash = 0;
  // The extraction run's selection and archives (src/extract): the entries to extract, those to
  // leave out, and the archive files to process in order.
  StringList fileMasks;
  StringList excludeMasks;
  StringList includeMasks;
  StringList archiveNames;

  ExtractionOptions() = default;
  ExtractionOptions(const ExtractionOptions&) = delete;
  ExtractionOptions& operator=(const ExtractionOptions&) = delete;
  ~ExtractionOptions();
};

}  // namespace yel
