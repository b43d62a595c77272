// Buffer sizes shared by every layer.
#pragma once

namespace yel {

// Paths and names live in buffers of this many characters, terminator included, so a path is at
// most 1023 characters long.
inline constexpr int maxPathLength = 1024;

}  // namespace yel
