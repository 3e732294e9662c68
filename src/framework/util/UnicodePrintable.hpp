#pragma once
// Which code points Python's repr() shows as they are (str.isprintable() of one character).

namespace framework {

// True when Python prints the code point itself inside a repr'd string; false for control,
// format, surrogate, private-use, unassigned and separator code points other than the space
// (those are escaped as \xhh, \uhhhh or \Uhhhhhhhh). Also false above U+10FFFF.
bool isPrintableCodePoint(char32_t cp);

}  // namespace framework
