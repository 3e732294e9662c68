#pragma once
// Frames between a process's mail office and the device's mail broker over a Unix stream
// socket: a 4-byte big-endian length, then that many bytes of UTF-8 JSON text
//
//   {"type": "PlugAction", "fields": {"plug": "Plug1", ...}, "from": "AUXILIARY"}
//
// "type" is the record's type name, "fields" its field map, "from" the sending process. The
// broker forwards each frame unchanged to every other process; the receiver rebuilds the record
// from its registry.

#include <cstddef>

namespace framework {

// Largest frame body either side accepts; a longer frame is refused with an error.
inline constexpr std::size_t kMaxMailFrameSize = std::size_t{1} << 20;
// Bytes of frames that may wait for one peer (a slow or absent reader) before more are refused.
inline constexpr std::size_t kMaxQueuedMailBytes = std::size_t{8} << 20;

}  // namespace framework
