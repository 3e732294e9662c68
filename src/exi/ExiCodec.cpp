// EXI 1.0 encoder and decoder over the generated grammar tables.
//
// Event codes: each state's first-level productions are numbered in EXI order and take
// ceil(log2(n + 1)) bits, the + 1 being the escape to second-level events that strict false
// adds. Second-level events, wildcards and untyped characters cannot be held by the
// structures and decode as EXI_E_EVENT. Simple-typed elements use the built-in two-state
// grammar (CH, EE), one bit each.

#include "exi/ExiCodec.hpp"

#include <cstring>

namespace {

using namespace exi::grammar;

bool gInitialized = false;

// --- bit streams ---------------------------------------------------------------------

uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

void storeBigEndian64(uint8_t* p, uint64_t v) {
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

  Exi_ReturnType bits(unsigned n, uint32_t& out) {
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

  // Unsigned Integer: 7-bit groups, least significant first, high bit continues.
  Exi_ReturnType uint(uint64_t& out) {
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
  Exi_ReturnType uintAfter(unsigned leadBits, uint32_t& lead, uint64_t& out) {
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

 private:
  Exi_ReturnType bitsNearEnd(unsigned n, uint32_t& out) {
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

  Exi_ReturnType bits(unsigned n, uint32_t v) {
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

  Exi_ReturnType uint(uint64_t v) {
    if (v < (uint64_t{1} << 28)) {  // at most four groups: one write
      uint32_t groups = 0;
      unsigned n = 0;
      do {
        uint32_t b = static_cast<uint32_t>(v & 0x7Fu);
        v >>= 7;
        if (v != 0) b |= 0x80u;
        groups = (groups << 8) | b;
        n += 8;
      } while (v != 0);
      return bits(n, groups);
    }
    do {
      uint32_t b = static_cast<uint32_t>(v & 0x7Fu);
      v >>= 7;
      if (v != 0) b |= 0x80u;
      if (const Exi_ReturnType r = bits(8, b)) return r;
    } while (v != 0);
    return EXI_E_OK;
  }

 private:
  Exi_ReturnType bitsNearEnd(unsigned n, uint32_t v) {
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

unsigned bitsFor(uint32_t count) {  // ceil(log2(count)), 0 for count <= 1
  unsigned n = 0;
  while ((1u << n) < count) ++n;
  return n;
}

// --- C integers --------------------------------------------------------------------------

int64_t loadInt(const uint8_t* p, const ValueDesc& v) {
  switch (v.size) {
    case 1: { if (v.isSigned) { int8_t x; std::memcpy(&x, p, 1); return x; } uint8_t x; std::memcpy(&x, p, 1); return x; }
    case 2: { if (v.isSigned) { int16_t x; std::memcpy(&x, p, 2); return x; } uint16_t x; std::memcpy(&x, p, 2); return x; }
    case 4: { if (v.isSigned) { int32_t x; std::memcpy(&x, p, 4); return x; } uint32_t x; std::memcpy(&x, p, 4); return x; }
    default: { int64_t x; std::memcpy(&x, p, 8); return x; }
  }
}

void storeInt(uint8_t* p, const ValueDesc& v, int64_t value) {
  switch (v.size) {
    case 1: { const uint8_t x = static_cast<uint8_t>(value); std::memcpy(p, &x, 1); break; }
    case 2: { const uint16_t x = static_cast<uint16_t>(value); std::memcpy(p, &x, 2); break; }
    case 4: { const uint32_t x = static_cast<uint32_t>(value); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &value, 8); break;
  }
}

bool unsigned64(const ValueDesc& v) { return v.size == 8 && !v.isSigned; }

bool inBounds(const ValueDesc& v, int64_t x) {  // one branch: which bounds a type has varies from field to field
  return ((v.hasLo & (x < v.lo)) | (v.hasHi & (x > v.hi))) == 0;
}

// Booleans, n-bit integers and enumerations: a value of a fixed number of bits.
bool fixedWidth(const ValueDesc& v) { return v.rep == Rep::Bool || v.rep == Rep::NBit || v.rep == Rep::Enum; }
// A value of a simple type: an element of it holds CH, the value, EE.
bool simple(const ValueDesc& v) { return v.rep != Rep::Complex && v.rep != Rep::Group && v.rep != Rep::Abstract; }

// How a field's event is read or written, found in one table load so the walk takes one
// branch per event instead of a chain of tests.
// Simple: an element of a simple type other than a fixed-width one (CH, the value, EE).
enum class Handling : uint8_t { Fixed, Simple, Complex, Group, Abstract, Value };

constexpr Handling kElementHandling[] = {
    Handling::Fixed,  Handling::Fixed,  Handling::Simple,  Handling::Simple, Handling::Simple,   Handling::Simple,
    Handling::Simple, Handling::Fixed,  Handling::Complex, Handling::Group,  Handling::Abstract,
};
static_assert(sizeof(kElementHandling) == static_cast<size_t>(Rep::Abstract) + 1);

Handling handling(const FieldDesc& f) {
  return f.event == Event::Element ? kElementHandling[static_cast<uint8_t>(f.value.rep)] : Handling::Value;
}
unsigned fixedBits(const ValueDesc& v) { return v.rep == Rep::Bool ? 1 : v.bits; }

// --- UTF-8 texts -------------------------------------------------------------------------

// Appends code point `c` as UTF-8; false when it does not fit `cap`.
bool putUtf8(char* out, uint16_t& len, uint16_t cap, uint32_t c) {
  uint8_t buf[4];
  unsigned n;
  if (c < 0x80) { buf[0] = static_cast<uint8_t>(c); n = 1; }
  else if (c < 0x800) { buf[0] = static_cast<uint8_t>(0xC0 | (c >> 6)); buf[1] = static_cast<uint8_t>(0x80 | (c & 0x3F)); n = 2; }
  else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    buf[0] = static_cast<uint8_t>(0xE0 | (c >> 12)); buf[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<uint8_t>(0x80 | (c & 0x3F)); n = 3;
  } else if (c < 0x110000) {
    buf[0] = static_cast<uint8_t>(0xF0 | (c >> 18)); buf[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)); buf[3] = static_cast<uint8_t>(0x80 | (c & 0x3F)); n = 4;
  } else {
    return false;
  }
  if (len + n > cap) return false;
  std::memcpy(out + len, buf, n);
  len = static_cast<uint16_t>(len + n);
  return true;
}

// Next code point of a UTF-8 text; false on a malformed sequence.
bool nextUtf8(const char* s, uint16_t len, uint16_t& i, uint32_t& c) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  unsigned n;
  if (b < 0x80) { c = b; n = 0; }
  else if ((b & 0xE0) == 0xC0) { c = b & 0x1Fu; n = 1; }
  else if ((b & 0xF0) == 0xE0) { c = b & 0x0Fu; n = 2; }
  else if ((b & 0xF8) == 0xF0) { c = b & 0x07u; n = 3; }
  else return false;
  if (static_cast<uint32_t>(i) + n >= len) return false;
  for (unsigned k = 1; k <= n; ++k) {
    const uint8_t t = static_cast<uint8_t>(s[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    c = (c << 6) | (t & 0x3Fu);
  }
  i = static_cast<uint16_t>(i + n + 1);
  return true;
}

// --- string table ------------------------------------------------------------------------

void addString(Exi_StringTableType& t, const char* chars, uint16_t len, int16_t partition, Exi_ReturnType& err) {
  if (len == 0 || partition < 0) return;
  if (t.count >= EXI_STRING_TABLE_ENTRIES) {
    err = EXI_E_STRING_TABLE;
    return;
  }
  auto& e = t.entries[t.count++];
  e.characters = chars;
  e.length = len;
  e.partition = partition;
  e.localIndex = t.localCount[partition]++;
}

// Empties the table without touching its entries: a stream that uses no string pays nothing.
void resetStrings(Exi_StringTableType& t) {
  t.count = 0;
  std::memset(t.localCount, 0, sizeof(t.localCount));
}

// --- decoder -----------------------------------------------------------------------------

// Zeroes what a decode reads back or leaves unset: every value, flag, array length and group
// tag, but not the entries past an array's length nor the members a group does not hold.
// Below kClearWholeBelow bytes a structure is zeroed whole; a larger one by its plan: the
// spans of its bytes (nested structures included) between array entries and group members,
// found once.
constexpr uint32_t kClearWholeBelow = 512;

// Whether clearing a structure of this type zeroes it whole, the members of its groups included.
bool clearedWhole(const TypeDesc& t) { return t.flat || t.size < kClearWholeBelow; }

class ClearPlans {
 public:
  struct Span {
    uint32_t offset;
    uint32_t size;
  };

  ClearPlans() {
    for (uint16_t i = 0; i < kTypeCount; ++i) {
      const TypeDesc& t = *kTypes[i];
      first_[i] = count_;
      open_ = false;
      overflow_ = false;
      if (!clearedWhole(t)) collect(t, 0);
      length_[i] = overflow_ ? kNoPlan : static_cast<uint16_t>(count_ - first_[i]);
      if (overflow_) count_ = first_[i];
    }
  }

  // Spans of a structure that is not cleared whole; false where the table ran out (it is
  // then zeroed whole).
  bool plan(const TypeDesc& t, const Span*& spans, uint16_t& n) const {
    if (length_[t.index] == kNoPlan) return false;
    spans = spans_ + first_[t.index];
    n = length_[t.index];
    return true;
  }

 private:
  static constexpr uint16_t kSpans = 512;  // the schemas need 127
  static constexpr uint16_t kNoPlan = 0xFFFF;

  // Fields lie in declaration order: a value, then its flag; an array's length before its
  // entries; a group's tag before its members.
  void collect(const TypeDesc& t, uint32_t base) {
    for (uint16_t i = 0; i < t.fieldCount; ++i) {
      const FieldDesc& f = t.fields[i];
      if (f.slot == Slot::Array) {
        add(base + f.flagOffset, 2);
        open_ = false;  // the entries
        continue;
      }
      if (f.value.rep == Rep::Group) {
        add(base + f.offset + f.value.group->tagOffset, 2);
        open_ = false;  // the members
      } else if (f.value.rep == Rep::Complex && !clearedWhole(*f.value.type)) {
        collect(*f.value.type, base + f.offset);
      } else {
        add(base + f.offset, f.stride);
      }
      if (f.slot == Slot::Optional) add(base + f.flagOffset, 1);
    }
  }

  // Extends the open span over the padding before `offset`, or opens one.
  void add(uint32_t offset, uint32_t size) {
    if (open_ && offset >= spans_[count_ - 1].offset) {
      Span& last = spans_[count_ - 1];
      const uint32_t end = offset + size;
      if (end > last.offset + last.size) last.size = end - last.offset;
      return;
    }
    if (count_ == kSpans) {
      overflow_ = true;
      return;
    }
    spans_[count_++] = {offset, size};
    open_ = true;
  }

  Span spans_[kSpans];
  uint16_t first_[kTypeCount];
  uint16_t length_[kTypeCount];
  uint16_t count_ = 0;
  bool open_ = false;
  bool overflow_ = false;
};

const ClearPlans& clearPlans() {
  static const ClearPlans plans;
  return plans;
}

void clearType(const TypeDesc& t, uint8_t* p);

void clearValue(const ValueDesc& v, uint8_t* p, uint32_t size) {
  if (v.rep == Rep::Complex) {
    clearType(*v.type, p);
  } else if (v.rep == Rep::Group) {
    const uint16_t none = 0;
    std::memcpy(p + v.group->tagOffset, &none, 2);
  } else {
    std::memset(p, 0, size);
  }
}

void clearType(const TypeDesc& t, uint8_t* p) {
  const ClearPlans::Span* spans;
  uint16_t n;
  if (clearedWhole(t) || !clearPlans().plan(t, spans, n)) {
    std::memset(p, 0, t.size);
    return;
  }
  for (uint16_t i = 0; i < n; ++i) std::memset(p + spans[i].offset, 0, spans[i].size);
}

class Decoder {
 public:
  explicit Decoder(Exi_DecodeWorkspaceType& ws) : ws_(ws), in_(ws.stream) {}

  Reader& in() { return in_; }

  Exi_ReturnType element(const ValueDesc& v, uint8_t* p, int16_t table) {
    if (v.rep == Rep::Complex) return complex(*v.type, p, table);
    if (v.rep == Rep::Group) return EXI_E_EVENT;
    if (fixedWidth(v)) return fixedElement(v, p);
    return simpleElement(v, p, table);
  }

  // CH, its value and EE, after `codeBits` of an event code 0 read with CH.
  Exi_ReturnType simpleElement(const ValueDesc& v, uint8_t* p, int16_t table, unsigned codeBits = 0) {
    uint32_t code;
    if (const Exi_ReturnType r = in_.bits(codeBits + 1, code)) return r;
    if (code != 0) return EXI_E_EVENT;  // CH is the only first-level event
    if (const Exi_ReturnType r = value(v, p, table)) return r;
    if (const Exi_ReturnType r = in_.bits(1, code)) return r;
    return code == 0 ? EXI_E_OK : EXI_E_EVENT;
  }

  // CH, a value of fixed width and EE in one read, after `codeBits` of an event code 0.
  Exi_ReturnType fixedElement(const ValueDesc& v, uint8_t* p, unsigned codeBits = 0) {
    const unsigned width = fixedBits(v);
    uint32_t x;
    if (const Exi_ReturnType r = in_.bits(codeBits + width + 2, x)) return r;
    if ((x >> (width + 1)) != 0) return EXI_E_EVENT;  // the code, then CH: the only first-level event
    const uint32_t raw = (x >> 1) & ((1u << width) - 1);
    if (v.rep == Rep::Bool) {
      *reinterpret_cast<bool*>(p) = raw != 0;
    } else if (v.rep == Rep::Enum) {
      if (raw >= v.capacity) return EXI_E_ENUM;
      storeInt(p, v, raw);
    } else {
      const int64_t value = v.lo + static_cast<int64_t>(raw);
      if (!inBounds(v, value)) return EXI_E_VALUE;
      storeInt(p, v, value);
    }
    return (x & 1u) == 0 ? EXI_E_OK : EXI_E_EVENT;  // EE
  }

  Exi_ReturnType complex(const TypeDesc& t, uint8_t* p, int16_t elementTable) {
    // The tables in locals: writes into the structure may alias anything read through a reference.
    const StateDesc* const states = t.states;
    const Production* const productions = t.productions;
    const FieldDesc* const fields = t.fields;
    uint16_t state = 0;
    for (;;) {
      const StateDesc s = states[state];
      Production pr;
      if (s.count == 1) {
        // The one production is known before its code is read: a required element of fixed
        // width is read with its code in one go.
        pr = productions[s.first];
        if (pr.kind == Prod::Field && fields[pr.field].slot == Slot::Required) {
          const FieldDesc& f = fields[pr.field];
          const Handling h = handling(f);
          if (h == Handling::Fixed || h == Handling::Simple) {
            const Exi_ReturnType r = h == Handling::Fixed ? fixedElement(f.value, p + f.offset, s.bits)
                                                          : simpleElement(f.value, p + f.offset, f.stringTable, s.bits);
            if (r) return r;
            state = pr.next;
            continue;
          }
        }
        uint32_t code;
        if (const Exi_ReturnType r = in_.bits(s.bits, code)) return r;
        if (code != 0) return EXI_E_EVENT;  // second level: xsi:type, SE(*), undeclared content
      } else {
        uint32_t code;
        if (const Exi_ReturnType r = in_.bits(s.bits, code)) return r;
        if (code >= s.count) return EXI_E_EVENT;
        pr = productions[s.first + code];
      }
      if (pr.kind == Prod::EndElement) return EXI_E_OK;
      if (pr.kind != Prod::Field) return EXI_E_EVENT;
      const FieldDesc& f = fields[pr.field];
      uint8_t* slot = p + f.offset;
      if (f.slot == Slot::Array) {
        uint16_t len;
        std::memcpy(&len, p + f.flagOffset, 2);
        if (len >= f.capacity) return EXI_E_OCCURS;
        slot += static_cast<uint32_t>(len) * f.stride;
        ++len;
        std::memcpy(p + f.flagOffset, &len, 2);
        clearValue(f.value, slot, f.stride);
      } else if (f.slot == Slot::Optional) {
        if (p[f.flagOffset] != 0) return EXI_E_OCCURS;
        p[f.flagOffset] = 1;
      }
      Exi_ReturnType r;
      if (f.event == Event::Element) {
        r = f.value.rep == Rep::Group ? group(*f.value.group, pr.member, slot, clearedWhole(t))
                                      : element(f.value, slot, f.stringTable);
      } else {
        r = value(f.value, slot, f.event == Event::Characters ? elementTable : f.stringTable);
      }
      if (r) return r;
      state = pr.next;
    }
  }

  // `zeroed`: the group's slot was cleared with its whole structure, the member included.
  Exi_ReturnType group(const GroupDesc& g, uint8_t member, uint8_t* p, bool zeroed) {
    if (member >= g.memberCount) return EXI_E_EVENT;
    const GroupMember& m = g.members[member];
    if (m.value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
    std::memcpy(p + g.tagOffset, &m.elementId, 2);
    if (m.value.rep == Rep::Complex && !zeroed) clearType(*m.value.type, p + m.offset);
    return element(m.value, p + m.offset, m.stringTable);
  }

  Exi_ReturnType value(const ValueDesc& v, uint8_t* p, int16_t table) {
    switch (v.rep) {
      case Rep::Bool: {
        uint32_t b;
        if (const Exi_ReturnType r = in_.bits(1, b)) return r;
        *reinterpret_cast<bool*>(p) = b != 0;
        return EXI_E_OK;
      }
      case Rep::NBit: {
        uint32_t raw;
        if (const Exi_ReturnType r = in_.bits(v.bits, raw)) return r;
        const int64_t x = v.lo + static_cast<int64_t>(raw);
        if (!inBounds(v, x)) return EXI_E_VALUE;
        storeInt(p, v, x);
        return EXI_E_OK;
      }
      case Rep::Enum: {
        uint32_t raw;
        if (const Exi_ReturnType r = in_.bits(v.bits, raw)) return r;
        if (raw >= v.capacity) return EXI_E_ENUM;
        storeInt(p, v, raw);
        return EXI_E_OK;
      }
      case Rep::UInt: {
        uint64_t x;
        if (const Exi_ReturnType r = in_.uint(x)) return r;
        if (!unsigned64(v) && x > static_cast<uint64_t>(INT64_MAX)) return EXI_E_VALUE;
        if (!unsigned64(v) && !inBounds(v, static_cast<int64_t>(x))) return EXI_E_VALUE;
        if (unsigned64(v)) std::memcpy(p, &x, 8); else storeInt(p, v, static_cast<int64_t>(x));
        return EXI_E_OK;
      }
      case Rep::Int: {
        uint32_t sign;
        uint64_t m;
        if (const Exi_ReturnType r = in_.uintAfter(1, sign, m)) return r;
        if (m > static_cast<uint64_t>(INT64_MAX)) return EXI_E_VALUE;
        const int64_t x = sign ? -static_cast<int64_t>(m) - 1 : static_cast<int64_t>(m);
        if (!inBounds(v, x)) return EXI_E_VALUE;
        storeInt(p, v, x);
        return EXI_E_OK;
      }
      case Rep::BigInt: return bigInt(v, p);
      case Rep::Binary: {
        uint64_t len;
        if (const Exi_ReturnType r = in_.uint(len)) return r;
        if (len > v.capacity) return EXI_E_LENGTH;
        const uint16_t n = static_cast<uint16_t>(len);
        std::memcpy(p, &n, 2);
        uint8_t* bytes = p + 2;
        for (uint16_t i = 0; i < n; ++i)
          if (const Exi_ReturnType r = in_.byte(bytes[i])) return r;
        return EXI_E_OK;
      }
      case Rep::String: return string(v, p, table);
      default: return EXI_E_EVENT;
    }
  }

  Exi_ReturnType string(const ValueDesc& v, uint8_t* p, int16_t table) {
    char* chars = reinterpret_cast<char*>(p + 2);
    uint16_t len = 0;
    uint64_t head;
    if (const Exi_ReturnType r = in_.uint(head)) return r;
    Exi_StringTableType& t = ws_.strings;
    if (head < 2) {  // 0: local hit, 1: global hit
      const Exi_StringTableType::Entry* hit = nullptr;
      uint32_t index;
      if (table < 0) return EXI_E_STRING_TABLE;
      if (head == 0) {
        if (const Exi_ReturnType r = in_.bits(bitsFor(t.localCount[table]), index)) return r;
        for (uint16_t i = 0; i < t.count && !hit; ++i)
          if (t.entries[i].partition == table && t.entries[i].localIndex == index) hit = &t.entries[i];
      } else {
        if (const Exi_ReturnType r = in_.bits(bitsFor(t.count), index)) return r;
        if (index < t.count) hit = &t.entries[index];
      }
      if (!hit) return EXI_E_STRING_TABLE;
      if (hit->length > v.capacity) return EXI_E_LENGTH;
      std::memcpy(chars, hit->characters, hit->length);
      len = hit->length;
      std::memcpy(p, &len, 2);
      return EXI_E_OK;
    }
    const uint64_t count = head - 2;
    if (count > v.capacity) return EXI_E_LENGTH;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t c;
      if (const Exi_ReturnType r = in_.character(c)) return r;
      if (c > 0x10FFFF || !putUtf8(chars, len, v.capacity, static_cast<uint32_t>(c))) return EXI_E_LENGTH;
    }
    std::memcpy(p, &len, 2);
    Exi_ReturnType err = EXI_E_OK;
    addString(t, chars, len, table, err);
    return err;
  }

  Exi_ReturnType bigInt(const ValueDesc& v, uint8_t* p) {
    // p: negative, bytesLen, bytes[capacity] (big-endian magnitude)
    uint32_t sign = 0;
    if (v.isSigned)
      if (const Exi_ReturnType r = in_.bits(1, sign)) return r;
    uint8_t* bytes = p + 2;
    uint8_t le[64] = {};  // little-endian magnitude under construction
    const unsigned cap = v.capacity < sizeof(le) ? v.capacity : sizeof(le);
    unsigned bit = 0;
    for (;;) {
      uint8_t b;
      if (const Exi_ReturnType r = in_.byte(b)) return r;
      for (unsigned k = 0; k < 7; ++k, ++bit) {
        if ((b >> k) & 1u) {
          if (bit / 8 >= cap) return EXI_E_LENGTH;
          le[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
      }
      if ((b & 0x80u) == 0) break;
      if (bit > cap * 8 + 7) return EXI_E_LENGTH;
    }
    if (sign) {  // magnitude = encoded + 1
      unsigned i = 0;
      for (; i < cap; ++i) {
        if (++le[i] != 0) break;
      }
      if (i == cap) return EXI_E_LENGTH;
    }
    unsigned n = cap;
    while (n > 0 && le[n - 1] == 0) --n;
    if (v.hasLo && v.lo > 0 && n == 0) return EXI_E_VALUE;
    p[0] = static_cast<uint8_t>(sign);
    p[1] = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n; ++i) bytes[i] = le[n - 1 - i];
    return EXI_E_OK;
  }

 private:
  Exi_DecodeWorkspaceType& ws_;
  Reader in_;
};

// --- encoder -----------------------------------------------------------------------------

class Encoder {
 public:
  explicit Encoder(Exi_EncodeWorkspaceType& ws) : ws_(ws), out_(ws.stream) {}

  Writer& out() { return out_; }

  Exi_ReturnType element(const ValueDesc& v, const uint8_t* p, int16_t table) {
    if (v.rep == Rep::Complex) return complex(*v.type, p, table);
    if (v.rep == Rep::Group) return EXI_E_STRUCTURE;
    if (fixedWidth(v)) {  // CH (0), the value, EE (0) in one write
      uint32_t raw;
      if (const Exi_ReturnType r = fixedValue(v, p, raw)) return r;
      return out_.bits(fixedBits(v) + 2, raw << 1);
    }
    if (const Exi_ReturnType r = out_.bits(1, 0)) return r;  // CH
    if (const Exi_ReturnType r = value(v, p, table)) return r;
    return out_.bits(1, 0);  // EE
  }

  Exi_ReturnType complex(const TypeDesc& t, const uint8_t* p, int16_t elementTable) {
    uint16_t state = 0;
    for (uint16_t fi = 0; fi < t.fieldCount; ++fi) {
      const FieldDesc& f = t.fields[fi];
      uint16_t count = 1;
      if (f.slot == Slot::Array) {
        std::memcpy(&count, p + f.flagOffset, 2);
        if (count > f.capacity) return EXI_E_OCCURS;
      } else if (f.slot == Slot::Optional) {
        count = p[f.flagOffset] ? 1 : 0;
      }
      for (uint16_t k = 0; k < count; ++k) {
        const uint8_t* slot = p + f.offset + static_cast<uint32_t>(k) * f.stride;
        uint8_t member = 0;
        if (f.value.rep == Rep::Group) {
          const GroupDesc& g = *f.value.group;
          uint16_t id;
          std::memcpy(&id, slot + g.tagOffset, 2);
          const uint32_t at = static_cast<uint32_t>(id) - g.firstId;  // wraps below firstId
          member = at < g.idCount ? g.memberOfId[at] : 0xFF;
          if (member == 0xFF) return EXI_E_STRUCTURE;
          if (g.members[member].value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
        }
        const StateDesc& s = t.states[state];
        const uint16_t code = productionOf(t, s, fi, member);
        if (code == s.count) return EXI_E_STRUCTURE;
        Exi_ReturnType r;
        if (f.event == Event::Element && fixedWidth(f.value)) {  // the code, CH, the value, EE in one write
          uint32_t raw;
          if (const Exi_ReturnType e = fixedValue(f.value, slot, raw)) return e;
          const unsigned width = fixedBits(f.value);
          r = out_.bits(s.bits + width + 2, (code << (width + 2)) | (raw << 1));
        } else if (f.event == Event::Element && simple(f.value)) {  // the code and CH in one write
          if (const Exi_ReturnType e = out_.bits(s.bits + 1, static_cast<uint32_t>(code) << 1)) return e;
          if (const Exi_ReturnType e = value(f.value, slot, f.stringTable)) return e;
          r = out_.bits(1, 0);  // EE
        } else if (const Exi_ReturnType e = out_.bits(s.bits, code)) {
          return e;
        } else if (f.event == Event::Element) {
          if (f.value.rep == Rep::Group) {
            const GroupMember& gm = f.value.group->members[member];
            r = element(gm.value, slot + gm.offset, gm.stringTable);
          } else {
            r = element(f.value, slot, f.stringTable);
          }
        } else {
          r = value(f.value, slot, f.event == Event::Characters ? elementTable : f.stringTable);
        }
        if (r) return r;
        state = t.productions[s.first + code].next;
      }
    }
    const StateDesc& s = t.states[state];
    for (uint16_t code = 0; code < s.count; ++code)
      if (t.productions[s.first + code].kind == Prod::EndElement) return out_.bits(s.bits, code);
    return EXI_E_STRUCTURE;  // required content missing
  }

  // Code of the field's production in state `s`, `s.count` if it has none. A group's members
  // follow one another in member order, so the first production of the field finds the rest.
  static uint16_t productionOf(const TypeDesc& t, const StateDesc& s, uint16_t fi, uint8_t member) {
    const Production* prods = t.productions + s.first;
    for (uint16_t code = 0; code < s.count; ++code) {
      if (prods[code].kind != Prod::Field || prods[code].field != fi) continue;
      const uint16_t guess = static_cast<uint16_t>(code + member);
      if (guess < s.count && prods[guess].kind == Prod::Field && prods[guess].field == fi && prods[guess].member == member)
        return guess;
      for (; code < s.count; ++code)
        if (prods[code].kind == Prod::Field && prods[code].field == fi && prods[code].member == member) return code;
      return s.count;
    }
    return s.count;
  }

  static Exi_ReturnType fixedValue(const ValueDesc& v, const uint8_t* p, uint32_t& raw) {
    if (v.rep == Rep::Bool) {
      raw = *p ? 1 : 0;
      return EXI_E_OK;
    }
    const int64_t x = loadInt(p, v);
    if (v.rep == Rep::Enum) {
      if (x < 0 || x >= v.capacity) return EXI_E_ENUM;
      raw = static_cast<uint32_t>(x);
      return EXI_E_OK;
    }
    if (!inBounds(v, x)) return EXI_E_VALUE;
    raw = static_cast<uint32_t>(x - v.lo);
    return EXI_E_OK;
  }

  Exi_ReturnType value(const ValueDesc& v, const uint8_t* p, int16_t table) {
    switch (v.rep) {
      case Rep::Bool:
      case Rep::NBit:
      case Rep::Enum: {
        uint32_t raw;
        if (const Exi_ReturnType r = fixedValue(v, p, raw)) return r;
        return out_.bits(fixedBits(v), raw);
      }
      case Rep::UInt: {
        if (unsigned64(v)) {
          uint64_t x;
          std::memcpy(&x, p, 8);
          return out_.uint(x);
        }
        const int64_t x = loadInt(p, v);
        if (x < 0 || !inBounds(v, x)) return EXI_E_VALUE;
        return out_.uint(static_cast<uint64_t>(x));
      }
      case Rep::Int: {
        const int64_t x = loadInt(p, v);
        if (!inBounds(v, x)) return EXI_E_VALUE;
        if (x < 0) {
          if (const Exi_ReturnType r = out_.bits(1, 1)) return r;
          return out_.uint(static_cast<uint64_t>(-(x + 1)));
        }
        if (const Exi_ReturnType r = out_.bits(1, 0)) return r;
        return out_.uint(static_cast<uint64_t>(x));
      }
      case Rep::BigInt: return bigInt(v, p);
      case Rep::Binary: {
        uint16_t n;
        std::memcpy(&n, p, 2);
        if (n > v.capacity) return EXI_E_LENGTH;
        if (const Exi_ReturnType r = out_.uint(n)) return r;
        for (uint16_t i = 0; i < n; ++i)
          if (const Exi_ReturnType r = out_.bits(8, p[2 + i])) return r;
        return EXI_E_OK;
      }
      case Rep::String: return string(v, p, table);
      default: return EXI_E_STRUCTURE;
    }
  }

  // Canonical choice: local hit, else global hit, else the characters (and a new entry).
  Exi_ReturnType string(const ValueDesc& v, const uint8_t* p, int16_t table) {
    uint16_t len;
    std::memcpy(&len, p, 2);
    if (len > v.capacity) return EXI_E_LENGTH;
    const char* chars = reinterpret_cast<const char*>(p + 2);
    Exi_StringTableType& t = ws_.strings;
    if (len > 0 && table >= 0) {
      for (uint16_t i = 0; i < t.count; ++i) {
        const auto& e = t.entries[i];
        if (e.partition == table && e.length == len && std::memcmp(e.characters, chars, len) == 0) {
          if (const Exi_ReturnType r = out_.uint(0)) return r;
          return out_.bits(bitsFor(t.localCount[table]), e.localIndex);
        }
      }
      for (uint16_t i = 0; i < t.count; ++i) {
        const auto& e = t.entries[i];
        if (e.length == len && std::memcmp(e.characters, chars, len) == 0) {
          if (const Exi_ReturnType r = out_.uint(1)) return r;
          return out_.bits(bitsFor(t.count), i);
        }
      }
    }
    uint16_t chars_count = 0;
    for (uint16_t i = 0; i < len;) {
      uint32_t c;
      if (!nextUtf8(chars, len, i, c)) return EXI_E_VALUE;
      ++chars_count;
    }
    if (const Exi_ReturnType r = out_.uint(static_cast<uint64_t>(chars_count) + 2)) return r;
    for (uint16_t i = 0; i < len;) {
      uint32_t c;
      nextUtf8(chars, len, i, c);
      if (const Exi_ReturnType r = c < 0x80 ? out_.bits(8, c) : out_.uint(c)) return r;  // one group mostly
    }
    if (table < 0) return EXI_E_OK;
    Exi_ReturnType err = EXI_E_OK;
    addString(t, chars, len, table, err);
    return err;
  }

  Exi_ReturnType bigInt(const ValueDesc& v, const uint8_t* p) {
    const bool negative = p[0] != 0;
    const unsigned n = p[1];
    if (n > v.capacity || n > 64) return EXI_E_LENGTH;
    if (negative && !v.isSigned) return EXI_E_VALUE;
    uint8_t le[65] = {};
    for (unsigned i = 0; i < n; ++i) le[i] = p[2 + n - 1 - i];
    if (negative) {  // encode magnitude - 1
      bool zero = true;
      for (unsigned i = 0; i < n; ++i) zero = zero && le[i] == 0;
      if (zero) return EXI_E_VALUE;  // -0
      for (unsigned i = 0; i < n; ++i)
        if (le[i]-- != 0) break;
    }
    if (v.isSigned)
      if (const Exi_ReturnType r = out_.bits(1, negative ? 1 : 0)) return r;
    unsigned top = n * 8;  // bits in use
    while (top > 0 && !((le[(top - 1) / 8] >> ((top - 1) % 8)) & 1u)) --top;
    unsigned bit = 0;
    do {
      uint32_t group = 0;
      for (unsigned k = 0; k < 7; ++k, ++bit)
        if (bit < top && ((le[bit / 8] >> (bit % 8)) & 1u)) group |= 1u << k;
      if (bit < top) group |= 0x80u;
      if (const Exi_ReturnType r = out_.bits(8, group)) return r;
    } while (bit < top);
    return EXI_E_OK;
  }

 private:
  Exi_EncodeWorkspaceType& ws_;
  Writer out_;
};

const SchemaDesc* schemaFor(uint16_t selector) {
  return selector < 4 ? kSchemas[selector] : nullptr;
}

uint32_t valueSize(const ElementDesc& e) {
  if (e.value.rep == Rep::Complex) return e.value.type ? e.value.type->size : 0;
  switch (e.value.rep) {
    case Rep::String:
    case Rep::Binary: return 2u + e.value.capacity;
    case Rep::BigInt: return 2u + e.value.capacity;
    default: return 8;
  }
}

Exi_ReturnType decodeRoot(Exi_DecodeWorkspaceType* ws, bool fragment) {
  if (!gInitialized) return EXI_E_NOT_INITIALIZED;
  const SchemaDesc* schema = schemaFor(ws->schemaSelector);
  if (!schema) return EXI_E_ARGUMENT;
  ws->stream.bitPosition = 0;
  resetStrings(ws->strings);
  ws->rootStructure = nullptr;
  ws->rootElementId = 0xFFFF;
  Decoder d(*ws);
  Reader& in = d.in();
  uint32_t header;
  if (const Exi_ReturnType r = in.bits(8, header)) return r;
  if (header != Exi_Config.headerByte) return EXI_E_HEADER;
  const uint16_t count = fragment ? schema->fragmentCount : schema->documentCount;
  const ElementDesc* list = fragment ? schema->fragment : schema->document;
  uint32_t code;
  if (const Exi_ReturnType r = in.bits(fragment ? schema->fragmentBits : schema->documentBits, code)) return r;
  if (code >= count) return EXI_E_EVENT;  // SE(*) or ED
  const ElementDesc& e = list[code];
  if (e.elementId == 0xFFFF) return EXI_E_ELEMENT;
  if (e.value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
  const uint32_t size = valueSize(e);
  if (size > ws->storageSize) return EXI_E_STORAGE;
  clearValue(e.value, ws->storage, size);
  if (const Exi_ReturnType r = d.element(e.value, ws->storage, e.stringTable)) return r;
  if (fragment) {  // ED closes the fragment
    if (const Exi_ReturnType r = in.bits(schema->fragmentBits, code)) return r;
    if (code != static_cast<uint32_t>(count) + 1) return EXI_E_EVENT;
  }
  ws->rootElementId = e.elementId;
  ws->rootStructure = ws->storage;
  ws->rootStructureSize = size;
  return EXI_E_OK;
}

// Schema and document code of each root element id. Element ids are unique across the schemas
// but the signature schema's elements are global in the message schemas too: the first schema
// in selector order (the signature schema) takes them.
class DocumentIndex {
 public:
  static constexpr uint16_t kIds = 1024;

  DocumentIndex() {
    std::memset(selector_, 0xFF, sizeof(selector_));
    for (uint8_t sel = 0; sel < 4; ++sel) {
      const SchemaDesc& s = *kSchemas[sel];
      for (uint16_t code = 0; code < s.documentCount; ++code) {
        const uint16_t id = s.document[code].elementId;
        if (id < kIds && selector_[id] == 0xFF) {
          selector_[id] = sel;
          code_[id] = code;
        }
      }
    }
  }

  // False for an id no schema has as a global element.
  bool find(uint16_t id, uint16_t& selector, uint16_t& code) const {
    if (id >= kIds || selector_[id] == 0xFF) return false;
    selector = selector_[id];
    code = code_[id];
    return true;
  }

 private:
  uint8_t selector_[kIds];
  uint16_t code_[kIds];
};

const DocumentIndex& documentIndex() {
  static const DocumentIndex index;
  return index;
}

Exi_ReturnType encodeRoot(Exi_EncodeWorkspaceType* ws, const SchemaDesc* schema, bool fragment, uint16_t code) {
  if (!gInitialized) return EXI_E_NOT_INITIALIZED;
  const uint16_t count = fragment ? schema->fragmentCount : schema->documentCount;
  const ElementDesc* list = fragment ? schema->fragment : schema->document;
  const ElementDesc& e = list[code];
  if (e.value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
  if (e.elementId == 0xFFFF || (e.value.rep == Rep::Complex && !e.value.type)) return EXI_E_ELEMENT;
  ws->stream.bitPosition = 0;
  ws->bytesWritten = 0;
  resetStrings(ws->strings);
  Encoder enc(*ws);
  Writer& out = enc.out();
  if (const Exi_ReturnType r = out.bits(8, Exi_Config.headerByte)) return r;
  if (const Exi_ReturnType r = out.bits(fragment ? schema->fragmentBits : schema->documentBits, code)) return r;
  if (const Exi_ReturnType r = enc.element(e.value, static_cast<const uint8_t*>(ws->rootStructure), e.stringTable))
    return r;
  if (fragment) return out.bits(schema->fragmentBits, static_cast<uint32_t>(count) + 1);
  return EXI_E_OK;  // ED of the document grammar takes no bits
}

}  // namespace

const Exi_ConfigType Exi_Config = {0, 0x80};

Exi_ReturnType Exi_InitMemory() { return EXI_E_OK; }

Exi_ReturnType Exi_Init(const Exi_ConfigType* config) {
  if (!config || config->strict != 0 || config->headerByte != 0x80) return EXI_E_ARGUMENT;
  documentIndex();
  clearPlans();
  gInitialized = true;
  return EXI_E_OK;
}

Exi_ReturnType Exi_InitDecodeWorkspace(Exi_DecodeWorkspaceType* ws, const uint8_t* exi, uint8_t* storage,
                                       uint16_t exiLength, uint32_t storageSize, uint8_t /*flags*/) {
  if (!ws || !storage || (!exi && exiLength > 0)) return EXI_E_ARGUMENT;
  if (reinterpret_cast<uintptr_t>(storage) % alignof(uint64_t) != 0) return EXI_E_ARGUMENT;
  ws->rootElementId = 0xFFFF;
  ws->rootStructure = nullptr;
  ws->rootStructureSize = 0;
  ws->error = EXI_E_OK;
  ws->errorBitPosition = 0;
  ws->storage = storage;
  ws->storageSize = storageSize;
  ws->stream = {nullptr, exi, exiLength, 0};
  ws->strings.count = 0;
  return EXI_E_OK;
}

Exi_ReturnType Exi_Decode(Exi_DecodeWorkspaceType* ws) {
  if (!ws) return EXI_E_ARGUMENT;
  ws->error = decodeRoot(ws, false);
  ws->errorBitPosition = ws->stream.bitPosition;
  if (ws->error) ws->rootStructure = nullptr;
  return ws->error;
}

Exi_ReturnType Exi_DecodeFragment(Exi_DecodeWorkspaceType* ws) {
  if (!ws) return EXI_E_ARGUMENT;
  ws->error = decodeRoot(ws, true);
  ws->errorBitPosition = ws->stream.bitPosition;
  if (ws->error) ws->rootStructure = nullptr;
  return ws->error;
}

Exi_ReturnType Exi_InitEncodeWorkspace(Exi_EncodeWorkspaceType* ws, const void* root, uint8_t* buffer,
                                       uint16_t bufferSize, uint8_t /*flags*/) {
  if (!ws || !root || !buffer) return EXI_E_ARGUMENT;
  ws->rootStructure = root;
  ws->bytesWritten = 0;
  ws->error = EXI_E_OK;
  ws->stream = {buffer, nullptr, bufferSize, 0};
  ws->strings.count = 0;
  return EXI_E_OK;
}

Exi_ReturnType Exi_Encode(Exi_EncodeWorkspaceType* ws) {
  if (!ws || !ws->rootStructure) return EXI_E_ARGUMENT;
  uint16_t selector, code;
  if (!documentIndex().find(ws->rootElementId, selector, code)) return ws->error = EXI_E_ELEMENT;
  ws->error = encodeRoot(ws, kSchemas[selector], false, code);
  return ws->error;
}

Exi_ReturnType Exi_EncodeFragment(Exi_EncodeWorkspaceType* ws, uint16_t schemaSelector) {
  if (!ws || !ws->rootStructure) return EXI_E_ARGUMENT;
  const SchemaDesc* schema = schemaFor(schemaSelector);
  if (!schema) return EXI_E_ARGUMENT;
  uint16_t code = 0;
  while (code < schema->fragmentCount && schema->fragment[code].elementId != ws->rootElementId) ++code;
  ws->error = code == schema->fragmentCount ? Exi_ReturnType{EXI_E_ELEMENT} : encodeRoot(ws, schema, true, code);
  return ws->error;
}

Exi_ReturnType Exi_FinalizeExiStream(Exi_EncodeWorkspaceType* ws) {
  if (!ws) return EXI_E_ARGUMENT;
  if (ws->error) return ws->error;
  Exi_BitStreamType& s = ws->stream;
  if (s.bitPosition % 8 != 0) {
    Writer out(s);
    if (const Exi_ReturnType r = out.bits(8 - s.bitPosition % 8, 0)) return ws->error = r;
  }
  ws->bytesWritten = static_cast<uint16_t>(s.bitPosition / 8);
  return EXI_E_OK;
}

const char* Exi_ErrorText(Exi_ReturnType code) {
  switch (code) {
    case EXI_E_OK: return "ok";
    case EXI_E_NOT_INITIALIZED: return "codec not initialized";
    case EXI_E_ARGUMENT: return "invalid argument";
    case EXI_E_EOS: return "stream truncated";
    case EXI_E_BUFFER: return "output buffer full";
    case EXI_E_HEADER: return "unsupported EXI header";
    case EXI_E_EVENT: return "unsupported event";
    case EXI_E_VALUE: return "value out of range";
    case EXI_E_ENUM: return "enumeration index out of range";
    case EXI_E_LENGTH: return "value too long";
    case EXI_E_OCCURS: return "too many occurrences";
    case EXI_E_STORAGE: return "storage too small";
    case EXI_E_ELEMENT: return "unknown element";
    case EXI_E_STRUCTURE: return "structure does not match the schema";
    case EXI_E_STRING_TABLE: return "string table";
    case EXI_E_ABSTRACT: return "abstract element";
    default: return "unknown error";
  }
}
