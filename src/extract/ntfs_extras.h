// NTFS extras of an extracted entry: its security descriptor ("ACL" sub-block) and its alternate
// data streams ("STM" sub-blocks, one per stream). Applied only where the file system keeps them
// (the NT family); elsewhere both kinds of sub-block are passed over without a trace.
#pragma once

#include "archive/archive_reader.h"
#include "archive/extraction_options.h"
#include "platform/platform.h"

namespace yel {

// Applies the current service sub-block (`archive.subHeader`) to the entry extracted just before
// it, named `name` (and `wideName`, or null). "ACL" only with the options' restoreSecurity set;
// "STM" always; any other name is ignored.
void applySubBlock(ExtractionOptions& options, ArchiveReader& archive, const char* name,
                   const WideChar* wideName);

// Enables the privileges for setting security descriptors, once per process; true when the one
// for system access lists could be had.
bool enablePrivileges();

}  // namespace yel
