// The run's log file (/yel:log): for unattended runs, every line the information window shows
// (entry lines, information, errors, the closing summary) is appended to a file as well, after a
// line that names the run and followed by a last line with the exit code.
#pragma once

namespace yel {

// Opens `fileName` for appending (creating it when it does not exist) and puts itself between the
// run and the front end installed now. False, with nothing changed, when the file cannot be
// opened or created.
[[nodiscard]] bool startRunLog(const char* fileName);

}  // namespace yel
