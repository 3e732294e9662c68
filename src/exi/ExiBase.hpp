#pragma once
// Value holders of the EXI message structures: fixed capacity, trivially copyable, no
// allocation. Capacities come from the schemas' facets or the documented caps of the
// generator (tools/exigen/caps.txt).

#include <cstddef>
#include <cstdint>

template <std::size_t N>
struct Exi_String {
  uint16_t charactersLen;  // bytes used in `characters` (ASCII holds one byte per character)
  char characters[N];
};

template <std::size_t N>
struct Exi_Bytes {
  uint16_t bytesLen;
  uint8_t bytes[N];
};

// xs:integer of any size: sign and big-endian magnitude without leading zero bytes.
template <std::size_t N>
struct Exi_Integer {
  uint8_t negative;
  uint8_t bytesLen;
  uint8_t bytes[N];
};

template <typename T, std::size_t N>
struct Exi_Array {
  uint16_t arrayLen;
  T array[N];
};
