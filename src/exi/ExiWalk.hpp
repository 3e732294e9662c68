#pragma once
// What the generated walk of each structure (src/exi/generated/ExiWalk.cpp) is built from: the
// bit streams, the kinds of simple values with their bounds as template arguments, and the
// element forms (CH, the value, EE). Internal to the codec.
//
// Event codes: each state's first-level productions are numbered in EXI order and take
// ceil(log2(n + 1)) bits, the + 1 being the escape to second-level events that strict false
// adds. Second-level events, wildcards and untyped characters cannot be held by the
// structures and decode as EXI_E_EVENT. Simple-typed elements use the built-in two-state
// grammar (CH, EE), one bit each.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "exi/ExiCodec.hpp"

namespace exi::walk {

// The hot paths are inlined into each generated walk whatever the size of the walk's file.
#define EXI_INLINE inline __attribute__((always_inline))

// --- bit streams ---------------------------------------------------------------------

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void storeBigEndian64(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Both read and write a code of up to 32 bits as one span of at most five bytes, as one
// eight-byte word where the stream has eight bytes left.
// Each keeps its own copy of the stream's fields (the structures it writes cannot alias them)
// and hands the position back when it goes.
class Reader {
 public:
  explicit Reader(Exi_BitStreamType& s) : s_(s), input_(s.input), length_(s.length), pos_(s.bitPosition) {}
  ~Reader() { s_.bitPosition = pos_; }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  EXI_INLINE Exi_ReturnType bits(unsigned n, uint32_t& out) {
    const uint32_t pos = pos_;
    if ((pos >> 3) + 8 <= length_) {  // n <= 32: the span lies in the word (n == 0 reads 0)
      out = static_cast<uint32_t>(((loadBigEndian64(input_ + (pos >> 3)) << (pos & 7)) >> 1) >> (63 - n));
      pos_ = pos + n;
      return EXI_E_OK;
    }
    return bitsNearEnd(n, out);
  }

  Exi_ReturnType byte(uint8_t& out) {
    const uint32_t pos = pos_;
    if (pos + 8 > length_ * 8u) return EXI_E_EOS;
    const uint8_t* d = input_ + (pos >> 3);
    const unsigned shift = pos & 7;
    out = shift == 0 ? d[0] : static_cast<uint8_t>((d[0] << shift) | (d[1] >> (8 - shift)));
    pos_ = pos + 8;
    return EXI_E_OK;
  }

  // `n` whole bytes at any bit offset.
  Exi_ReturnType bytes(uint16_t n, uint8_t* out) {
    const uint32_t pos = pos_;
    if (pos + 8u * n > length_ * 8u) return EXI_E_EOS;
    const uint8_t* d = input_ + (pos >> 3);
    const unsigned shift = pos & 7;
    if (shift == 0) {
      std::memcpy(out, d, n);
    } else {
      for (uint16_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((d[i] << shift) | (d[i + 1] >> (8 - shift)));
    }
    pos_ = pos + 8u * n;
    return EXI_E_OK;
  }

  // Back over `n` bits just read.
  void rewind(uint32_t n) { pos_ -= n; }

  // Unsigned Integer: 7-bit groups, least significant first, high bit continues.
  EXI_INLINE Exi_ReturnType uint(uint64_t& out) {
    uint32_t none;
    return uintAfter(0, none, out);
  }

  // A code point: almost always one group.
  Exi_ReturnType character(uint64_t& out) {
    const uint32_t pos = pos_;
    uint8_t b;
    if (byte(b) == EXI_E_OK && b < 0x80) {
      out = b;
      return EXI_E_OK;
    }
    pos_ = pos;
    return uint(out);
  }

  // `leadBits` (0 or 1: an integer's sign) and an Unsigned Integer.
  EXI_INLINE Exi_ReturnType uintAfter(unsigned leadBits, uint32_t& lead, uint64_t& out) {
    const uint32_t pos = pos_;
    if ((pos >> 3) + 9 <= length_) {  // the next eight bytes at any bit offset, in one word
      const uint8_t* d = input_ + (pos >> 3);
      const unsigned offset = pos & 7;
      uint64_t w = loadBigEndian64(d);
      if (offset != 0) w = (w << offset) | (d[8] >> (8 - offset));
      lead = leadBits == 0 ? 0 : static_cast<uint32_t>(w >> 63);
      w <<= leadBits;
      // The groups up to the first without the continuation bit (of the whole bytes in w),
      // gathered without a branch on their number.
      const uint64_t stops = ~w & (leadBits == 0 ? 0x8080808080808080u : 0x8080808080808000u);
      if (stops != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_clzll(stops)) / 8 + 1;
        uint64_t y = __builtin_bswap64(w) & (~uint64_t{0} >> (64 - 8 * n));  // first group lowest
        y &= 0x7F7F7F7F7F7F7F7Fu;
        y = ((y & 0x7F007F007F007F00u) >> 1) | (y & 0x007F007F007F007Fu);
        y = ((y & 0x3FFF00003FFF0000u) >> 2) | (y & 0x00003FFF00003FFFu);
        y = ((y & 0x0FFFFFFF00000000u) >> 4) | (y & 0x000000000FFFFFFFu);
        pos_ = pos + leadBits + 8 * n;
        out = y;
        return EXI_E_OK;
      }
    }
    return uintNearEnd(leadBits, lead, out);
  }

 private:
  // Near the stream's end or past eight groups: group by group.
  __attribute__((noinline)) Exi_ReturnType uintNearEnd(unsigned leadBits, uint32_t& lead, uint64_t& out) {
    if (const Exi_ReturnType r = bits(leadBits, lead)) return r;
    out = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint8_t b;
      if (const Exi_ReturnType r = byte(b)) return r;
      const uint64_t group = b & 0x7Fu;
      if (shift >= 64 || (shift > 57 && (group >> (64 - shift)) != 0)) return EXI_E_VALUE;
      out |= group << shift;
      if ((b & 0x80u) == 0) return EXI_E_OK;
    }
  }

  __attribute__((noinline)) Exi_ReturnType bitsNearEnd(unsigned n, uint32_t& out) {
    out = 0;
    if (n == 0) return EXI_E_OK;
    const uint32_t pos = pos_;
    if (pos + n > length_ * 8u) return EXI_E_EOS;
    const uint8_t* d = input_ + (pos >> 3);
    const unsigned span = (pos & 7) + n;
    const unsigned bytes = (span + 7) / 8;
    uint64_t acc = 0;
    for (unsigned i = 0; i < bytes; ++i) acc = (acc << 8) | d[i];
    out = static_cast<uint32_t>((acc >> (bytes * 8 - span)) & ((uint64_t{1} << n) - 1));
    pos_ = pos + n;
    return EXI_E_OK;
  }

  Exi_BitStreamType& s_;
  const uint8_t* const input_;
  const uint32_t length_;
  uint32_t pos_;
};

// The bits of the current byte past the position are always zero (a byte is assigned whole
// when the position enters it), so a write ORs into it and assigns the bytes after it.
class Writer {
 public:
  explicit Writer(Exi_BitStreamType& s) : s_(s), data_(s.data), length_(s.length), pos_(s.bitPosition) {}
  ~Writer() { s_.bitPosition = pos_; }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  EXI_INLINE Exi_ReturnType bits(unsigned n, uint32_t v) {
    const uint32_t pos = pos_;
    if ((pos >> 3) + 8 <= length_) {  // n <= 32: the bytes past the span get zeros, assigned again when reached
      uint8_t* d = data_ + (pos >> 3);
      const unsigned used = pos & 7;
      const uint64_t head = static_cast<uint64_t>(d[0] & (0xFF00u >> used)) << 56;  // none when used == 0
      storeBigEndian64(d, head | ((((static_cast<uint64_t>(v) << 32) << (32 - n))) >> used));
      pos_ = pos + n;
      return EXI_E_OK;
    }
    return bitsNearEnd(n, v);
  }

  // `leadBits` (0 or 1: an integer's sign, `lead`) and an Unsigned Integer.
  EXI_INLINE Exi_ReturnType uintAfter(unsigned leadBits, uint32_t lead, uint64_t v) {
    if (v < (uint64_t{1} << 21) || (leadBits == 0 && v < (uint64_t{1} << 28))) {  // the lead and the groups in one write
      uint32_t groups = lead;
      unsigned n = leadBits;
      do {
        uint32_t b = static_cast<uint32_t>(v & 0x7Fu);
        v >>= 7;
        if (v != 0) b |= 0x80u;
        groups = (groups << 8) | b;
        n += 8;
      } while (v != 0);
      return bits(n, groups);
    }
    return uintLong(leadBits, lead, v);
  }

  EXI_INLINE Exi_ReturnType uint(uint64_t v) { return uintAfter(0, 0, v); }

  // `n` whole bytes at any bit offset.
  Exi_ReturnType bytes(uint16_t n, const uint8_t* in) {
    const uint32_t pos = pos_;
    if (pos + 8u * n > length_ * 8u) return EXI_E_BUFFER;
    if (n == 0) return EXI_E_OK;
    uint8_t* d = data_ + (pos >> 3);
    const unsigned used = pos & 7;
    if (used == 0) {
      std::memcpy(d, in, n);
    } else {
      uint8_t carry = static_cast<uint8_t>(d[0] & (0xFF00u >> used));
      for (uint16_t i = 0; i < n; ++i) {
        d[i] = static_cast<uint8_t>(carry | (in[i] >> used));
        carry = static_cast<uint8_t>(in[i] << (8 - used));
      }
      d[n] = carry;  // inside the buffer: the position is past a whole byte of it
    }
    pos_ = pos + 8u * n;
    return EXI_E_OK;
  }

 private:
  // More groups than one write holds: group by group.
  __attribute__((noinline)) Exi_ReturnType uintLong(unsigned leadBits, uint32_t lead, uint64_t v) {
    if (const Exi_ReturnType r = bits(leadBits, lead)) return r;
    do {
      uint32_t b = static_cast<uint32_t>(v & 0x7Fu);
      v >>= 7;
      if (v != 0) b |= 0x80u;
      if (const Exi_ReturnType r = bits(8, b)) return r;
    } while (v != 0);
    return EXI_E_OK;
  }

  __attribute__((noinline)) Exi_ReturnType bitsNearEnd(unsigned n, uint32_t v) {
    if (n == 0) return EXI_E_OK;
    const uint32_t pos = pos_;
    if (pos + n > length_ * 8u) return EXI_E_BUFFER;
    uint8_t* d = data_ + (pos >> 3);
    const unsigned used = pos & 7;
    const unsigned span = used + n;
    uint64_t acc = (static_cast<uint64_t>(v) & ((uint64_t{1} << n) - 1)) << (64 - span);
    if (used != 0) acc |= static_cast<uint64_t>(d[0]) << 56;
    for (unsigned i = 0; i * 8 < span; ++i) d[i] = static_cast<uint8_t>(acc >> (56 - 8 * i));
    pos_ = pos + n;
    return EXI_E_OK;
  }

  Exi_BitStreamType& s_;
  uint8_t* const data_;
  const uint32_t length_;
  uint32_t pos_;
};

inline unsigned bitsFor(uint32_t count) {  // ceil(log2(count)), 0 for count <= 1
  unsigned n = 0;
  while ((1u << n) < count) ++n;
  return n;
}

// One decode or encode: the stream and the string table.
struct Decoding {
  explicit Decoding(Exi_DecodeWorkspaceType& ws) : in(ws.stream), strings(ws.strings) {}
  Reader in;
  Exi_StringTableType& strings;
};

struct Encoding {
  explicit Encoding(Exi_EncodeWorkspaceType& ws) : out(ws.stream), strings(ws.strings) {}
  Writer out;
  Exi_StringTableType& strings;
};

// Walks of a structure or a root element's value; `table` is the element's local value
// partition (-1 for none).
using DecodeFn = Exi_ReturnType (*)(Decoding&, void*, int16_t table);
using EncodeFn = Exi_ReturnType (*)(Encoding&, const void*, int16_t table);
struct RootWalk {
  DecodeFn decode;  // null: no content of its own (abstract) or no global element
  EncodeFn encode;
};
// By schema selector, then by the element's document or fragment code.
extern const RootWalk* const kDocumentWalks[4];
extern const RootWalk* const kFragmentWalks[4];

// Clears a structure that is not zeroed whole by the plan of its spans (ExiCodec.cpp).
void clearByPlan(uint16_t typeIndex, uint8_t* p);

// Below this size a structure is zeroed whole; a larger one with arrays or groups at some
// depth by its plan.
constexpr uint32_t kClearWholeBelow = 512;
template <typename T, bool Flat>
constexpr bool kClearedWhole = Flat || sizeof(T) < kClearWholeBelow;

// Zeroes what a decode reads back or leaves unset: every value, flag, array length and group
// tag, but not the entries past an array's length nor the members a group does not hold.
template <typename T, bool Flat, uint16_t Index>
inline void clearStructure(T& p) {
  if constexpr (kClearedWhole<T, Flat>) std::memset(static_cast<void*>(&p), 0, sizeof(T));
  else clearByPlan(Index, reinterpret_cast<uint8_t*>(&p));
}

// A flag as stored: any byte other than 0 is set (the caller's structure may hold any byte).
inline bool isSet(const bool& flag) {
  uint8_t b;
  std::memcpy(&b, &flag, 1);
  return b != 0;
}

// --- kinds of simple values ------------------------------------------------------------
// Fixed-width kinds (kFixed) store and load a raw value of kBits bits; the others decode and
// encode themselves.

struct Bool {
  static constexpr bool kFixed = true;
  static constexpr unsigned kBits = 1;
  EXI_INLINE static Exi_ReturnType store(uint32_t raw, bool& out) {
    out = raw != 0;
    return EXI_E_OK;
  }
  EXI_INLINE static Exi_ReturnType load(const bool& in, uint32_t& raw) {
    raw = isSet(in) ? 1 : 0;
    return EXI_E_OK;
  }
};

template <int64_t Lo, int64_t Hi, unsigned Bits>
struct NBit {
  static constexpr bool kFixed = true;
  static constexpr unsigned kBits = Bits;
  template <typename T>
  EXI_INLINE static Exi_ReturnType store(uint32_t raw, T& out) {
    const int64_t x = Lo + static_cast<int64_t>(raw);
    if (x > Hi) return EXI_E_VALUE;
    out = static_cast<T>(x);
    return EXI_E_OK;
  }
  template <typename T>
  EXI_INLINE static Exi_ReturnType load(const T& in, uint32_t& raw) {
    const int64_t x = in;
    if (x < Lo || x > Hi) return EXI_E_VALUE;
    raw = static_cast<uint32_t>(x - Lo);
    return EXI_E_OK;
  }
};

template <unsigned Count, unsigned Bits>
struct Enum {
  static constexpr bool kFixed = true;
  static constexpr unsigned kBits = Bits;
  template <typename T>
  EXI_INLINE static Exi_ReturnType store(uint32_t raw, T& out) {
    if (raw >= Count) return EXI_E_ENUM;
    out = static_cast<T>(raw);
    return EXI_E_OK;
  }
  template <typename T>
  EXI_INLINE static Exi_ReturnType load(const T& in, uint32_t& raw) {
    raw = static_cast<uint32_t>(in);
    return raw < Count ? EXI_E_OK : EXI_E_ENUM;
  }
};

template <uint64_t Lo, uint64_t Hi>
struct UInt {
  static constexpr bool kFixed = false;
  template <typename T>
  EXI_INLINE static Exi_ReturnType decode(Decoding& d, T& out, int16_t) {
    uint64_t x;
    if (const Exi_ReturnType r = d.in.uint(x)) return r;
    if (x < Lo || x > Hi) return EXI_E_VALUE;
    out = static_cast<T>(x);
    return EXI_E_OK;
  }
  template <typename T>
  EXI_INLINE static Exi_ReturnType encode(Encoding& e, const T& in, int16_t) {
    const T x = in;
    if constexpr (std::is_signed_v<T>)
      if (x < 0) return EXI_E_VALUE;
    const uint64_t u = static_cast<uint64_t>(x);
    if (u < Lo || u > Hi) return EXI_E_VALUE;
    return e.out.uint(u);
  }
};

template <int64_t Lo, int64_t Hi>
struct Int {
  static constexpr bool kFixed = false;
  template <typename T>
  EXI_INLINE static Exi_ReturnType decode(Decoding& d, T& out, int16_t) {
    uint32_t sign;
    uint64_t m;
    if (const Exi_ReturnType r = d.in.uintAfter(1, sign, m)) return r;
    if (m > static_cast<uint64_t>(INT64_MAX)) return EXI_E_VALUE;
    const int64_t x = sign ? -static_cast<int64_t>(m) - 1 : static_cast<int64_t>(m);
    if (x < Lo || x > Hi) return EXI_E_VALUE;
    out = static_cast<T>(x);
    return EXI_E_OK;
  }
  template <typename T>
  EXI_INLINE static Exi_ReturnType encode(Encoding& e, const T& in, int16_t) {
    const int64_t x = in;
    if (x < Lo || x > Hi) return EXI_E_VALUE;
    if (x < 0) return e.out.uintAfter(1, 1, static_cast<uint64_t>(-(x + 1)));
    return e.out.uintAfter(1, 0, static_cast<uint64_t>(x));
  }
};

// xs:integer beyond 64 bits (ExiCodec.cpp). `positive`: the type's lower bound is above zero.
Exi_ReturnType decodeBigInt(Reader& in, uint8_t* p, uint16_t capacity, bool isSigned, bool positive);
Exi_ReturnType encodeBigInt(Writer& out, const uint8_t* p, uint16_t capacity, bool isSigned);
// Texts through the string table (ExiCodec.cpp).
Exi_ReturnType decodeString(Decoding& d, uint8_t* p, uint16_t capacity, int16_t table);
Exi_ReturnType encodeString(Encoding& e, const uint8_t* p, uint16_t capacity, int16_t table);

template <uint16_t Cap, bool Signed, bool Positive>
struct BigInt {
  static constexpr bool kFixed = false;
  static Exi_ReturnType decode(Decoding& d, Exi_Integer<Cap>& out, int16_t) {
    return decodeBigInt(d.in, reinterpret_cast<uint8_t*>(&out), Cap, Signed, Positive);
  }
  static Exi_ReturnType encode(Encoding& e, const Exi_Integer<Cap>& in, int16_t) {
    return encodeBigInt(e.out, reinterpret_cast<const uint8_t*>(&in), Cap, Signed);
  }
};

template <uint16_t Cap>
struct Binary {
  static constexpr bool kFixed = false;
  static Exi_ReturnType decode(Decoding& d, Exi_Bytes<Cap>& out, int16_t) {
    uint64_t len;
    if (const Exi_ReturnType r = d.in.uint(len)) return r;
    if (len > Cap) return EXI_E_LENGTH;
    out.bytesLen = static_cast<uint16_t>(len);
    return d.in.bytes(out.bytesLen, out.bytes);
  }
  static Exi_ReturnType encode(Encoding& e, const Exi_Bytes<Cap>& in, int16_t) {
    const uint16_t n = in.bytesLen;
    if (n > Cap) return EXI_E_LENGTH;
    if (const Exi_ReturnType r = e.out.uint(n)) return r;
    return e.out.bytes(n, in.bytes);
  }
};

template <uint16_t Cap>
struct String {
  static constexpr bool kFixed = false;
  static Exi_ReturnType decode(Decoding& d, Exi_String<Cap>& out, int16_t table) {
    return decodeString(d, reinterpret_cast<uint8_t*>(&out), Cap, table);
  }
  static Exi_ReturnType encode(Encoding& e, const Exi_String<Cap>& in, int16_t table) {
    return encodeString(e, reinterpret_cast<const uint8_t*>(&in), Cap, table);
  }
};

// --- values and elements ---------------------------------------------------------------

// A value alone (an attribute's or character content's).
template <typename K, typename T>
EXI_INLINE Exi_ReturnType decodeValue(Decoding& d, T& out, int16_t table) {
  if constexpr (K::kFixed) {
    uint32_t raw;
    if (const Exi_ReturnType r = d.in.bits(K::kBits, raw)) return r;
    return K::store(raw, out);
  } else {
    return K::decode(d, out, table);
  }
}

template <typename K, typename T>
EXI_INLINE Exi_ReturnType encodeValue(Encoding& e, const T& in, int16_t table) {
  if constexpr (K::kFixed) {
    uint32_t raw;
    if (const Exi_ReturnType r = K::load(in, raw)) return r;
    return e.out.bits(K::kBits, raw);
  } else {
    return K::encode(e, in, table);
  }
}

// `CodeBits` of an event code 0 (a state's only production), CH, the value and EE; a value
// of fixed width with its code in one read.
template <unsigned CodeBits, typename K, typename T>
EXI_INLINE Exi_ReturnType decodeElement(Decoding& d, T& out, int16_t table) {
  if constexpr (K::kFixed) {
    constexpr unsigned width = K::kBits;
    uint32_t x;
    if (const Exi_ReturnType r = d.in.bits(CodeBits + width + 2, x)) return r;
    if ((x >> (width + 1)) != 0) return EXI_E_EVENT;  // the code, then CH: the only first-level event
    if (const Exi_ReturnType r = K::store((x >> 1) & ((1u << width) - 1), out)) return r;
    return (x & 1u) == 0 ? EXI_E_OK : EXI_E_EVENT;  // EE
  } else {
    uint32_t code;
    if (const Exi_ReturnType r = d.in.bits(CodeBits + 1, code)) return r;
    if (code != 0) return EXI_E_EVENT;  // CH is the only first-level event
    if (const Exi_ReturnType r = K::decode(d, out, table)) return r;
    if (const Exi_ReturnType r = d.in.bits(1, code)) return r;
    return code == 0 ? EXI_E_OK : EXI_E_EVENT;
  }
}

template <unsigned CodeBits, typename K, unsigned NextBits, typename T>
__attribute__((noinline)) Exi_ReturnType decodeElementNearEnd(Decoding& d, T& out, int16_t table, uint32_t& next) {
  if (const Exi_ReturnType r = decodeElement<CodeBits, K>(d, out, table)) return r;
  return d.in.bits(NextBits, next);
}

// As decodeElement, and the event code of the state that follows (`NextBits`) with the EE
// in one read. Where the stream ends inside that read, event after event, so the first fault
// in the stream is the one reported.
template <unsigned CodeBits, typename K, unsigned NextBits, typename T>
EXI_INLINE Exi_ReturnType decodeElementThen(Decoding& d, T& out, int16_t table, uint32_t& next) {
  constexpr uint32_t nextMask = (1u << NextBits) - 1;
  if constexpr (K::kFixed) {
    constexpr unsigned width = K::kBits;
    static_assert(CodeBits + width + 2 + NextBits <= 32);
    uint32_t x;
    if (d.in.bits(CodeBits + width + 2 + NextBits, x) != EXI_E_OK) return decodeElementNearEnd<CodeBits, K, NextBits>(d, out, table, next);
    if ((x >> (width + 1 + NextBits)) != 0) return EXI_E_EVENT;  // the code, then CH
    if (const Exi_ReturnType r = K::store((x >> (1 + NextBits)) & ((1u << width) - 1), out)) return r;
    if (((x >> NextBits) & 1u) != 0) return EXI_E_EVENT;  // EE
    next = x & nextMask;
    return EXI_E_OK;
  } else {
    uint32_t x;
    if (const Exi_ReturnType r = d.in.bits(CodeBits + 1, x)) return r;
    if (x != 0) return EXI_E_EVENT;  // CH is the only first-level event
    if (const Exi_ReturnType r = K::decode(d, out, table)) return r;
    if (d.in.bits(1 + NextBits, x) != EXI_E_OK) {
      if (const Exi_ReturnType r = d.in.bits(1, x)) return r;
      if (x != 0) return EXI_E_EVENT;  // EE
      return d.in.bits(NextBits, next);
    }
    if ((x >> NextBits) != 0) return EXI_E_EVENT;  // EE
    next = x & nextMask;
    return EXI_E_OK;
  }
}

// The event code `code` of `bits` bits, CH, the value and EE; a value of fixed width in one write.
template <typename K, typename T>
EXI_INLINE Exi_ReturnType encodeElement(Encoding& e, unsigned bits, uint32_t code, const T& in, int16_t table) {
  if constexpr (K::kFixed) {
    uint32_t raw;
    if (const Exi_ReturnType r = K::load(in, raw)) return r;
    return e.out.bits(bits + K::kBits + 2, (code << (K::kBits + 2)) | (raw << 1));
  } else {
    if (const Exi_ReturnType r = e.out.bits(bits + 1, code << 1)) return r;
    if (const Exi_ReturnType r = K::encode(e, in, table)) return r;
    return e.out.bits(1, 0);  // EE
  }
}

#undef EXI_INLINE

}  // namespace exi::walk
