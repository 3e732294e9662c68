#pragma once
// Which code points a quoted text shows as they are, and which it escapes.

namespace framework {

// True when a quoted text shows the code point itself; false for control,
// format, surrogate, private-use, unassigned and separator code points other than the space
// (those are escaped as \xhh, \uhhhh or \Uhhhhhhhh). Also false above U+10FFFF.
bool isPrintableCodePoint(char32_t cp);

}  // namespace framework
