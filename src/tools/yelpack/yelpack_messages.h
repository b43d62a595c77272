// The translation block that `yelpack sfx --messages FILE` puts between the module and the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yel::yelpack {

// Makes the block from the bytes of a translation file: the block marker line (the file's own
// first line when it is one, else a new one), then the file's lines, ending with a line break and
// the NUL that ends the block. The file may hold translation lines (8 lowercase hexadecimal digits,
// "=", the text in double quotes; the text may use \n \r \t \\ and \"), empty lines and comment
// lines starting with ";" or "#". False, with `error` naming the line and the fault, for any other
// line, a NUL byte, or a block longer than the module reads.
[[nodiscard]] bool makeTranslationBlock(const std::vector<uint8_t>& file, std::vector<uint8_t>& block,
                                        std::string& error);

}  // namespace yel::yelpack
