#pragma once
// The launcher's side of the hand-over: a pipe that already holds the whole document, so a child
// reads it to its end at start and the launcher never blocks on a slow reader.

#include <string>

namespace charger {

// Read end of a new pipe holding `document` (close-on-exec: hand it to one child through the
// supervisor's inherited descriptors, then close it). Throws std::system_error.
int handOverPipe(const std::string& document);

}  // namespace charger
