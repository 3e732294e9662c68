/*
 * Writes random values that fit the grammar straight into raw message memory, at the offsets and
 * within the capacities that the codec's descriptors give. A walk starts at an element and goes on
 * to a type's state machine, a tagged group member or a plain value, calling itself for nested
 * content. One random generator serves the whole walk, so the same seed gives the same message
 * only for the same order of calls. Around the walk stand lookups of descriptors by name, which
 * throw when nothing matches, and a bit writer for spelling out expected streams by hand.
 */
#pragma once
// Builds message structures by walking the generated grammars, so every message of every
// schema can be filled at its caps or minimally without a hand-written list of fields.

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "exi/ExiCodec.hpp"

namespace exitest {

using namespace exi::grammar;

// The codec is ready before any test of the binary runs.
struct CodecInit {
  CodecInit() {
    Exi_InitMemory();
    Exi_Init(&Exi_Config);
  }
};
// Being inline, this is one object for all sources of the binary that include the header, so the
// codec is initialised once.
inline const CodecInit codecInit;

// Decode storage that holds any message.
struct alignas(8) Storage {
  uint8_t bytes[15360];
};

class Filler {
 public:
  // With `atCaps` arrays, optionals and texts are filled to capacity; without it a type ends as
  // soon as its grammar allows. Values and choices are drawn from the seed in both modes.
  Filler(uint32_t seed, bool atCaps) : rng_(seed), max_(atCaps) {}

  // `p` must be zeroed, as the decoder leaves a structure before it fills it.
  void element(const ValueDesc& v, uint8_t* p) {
    if (v.rep == Rep::Complex) {
      complex(*v.type, p);
    } else if (v.rep == Rep::Group) {
      // An abstract member cannot stand in a message itself, so the draw is made among the others
      // only.
      std::vector<unsigned> concrete;
      for (unsigned m = 0; m < v.group->memberCount; ++m)
        if (v.group->members[m].value.rep != Rep::Abstract) concrete.push_back(m);
      group(*v.group, concrete[pick(static_cast<unsigned>(concrete.size()))], p);
    } else {
      value(v, p);
    }
  }

  void group(const GroupDesc& g, unsigned member, uint8_t* p) {
    const GroupMember& m = g.members[member];
    std::memcpy(p + g.tagOffset, &m.elementId, 2);
    element(m.value, p + m.offset);
  }

  void complex(const TypeDesc& t, uint8_t* p) {
    uint16_t state = 0;
    // Remembers the plain fields, which have no mark in the structure. Arrays and optionals show
    // through their length or flag, which fullSlot reads.
    std::vector<bool> filled(t.fieldCount, false);
    for (int guard = 0; guard < 100000; ++guard) {
      const StateDesc& s = t.states[state];
      std::vector<uint16_t> candidates;
      int end = -1;
      for (uint16_t c = 0; c < s.count; ++c) {
        const Production& pr = t.productions[s.first + c];
        if (pr.kind == Prod::EndElement) end = c;
        if (pr.kind == Prod::Field && !filled[pr.field] && !fullSlot(t.fields[pr.field], p) &&
            !abstractMember(t.fields[pr.field], pr.member))
          candidates.push_back(c);
      }
      // Where a state offers another entry or the end, a minimal fill stops at once. At caps, an
      // array of capacity 3 is offered until it holds 3 entries and nothing else is left.
      if (end >= 0 && (!max_ || candidates.empty())) return;
      if (candidates.empty()) throw std::runtime_error(std::string("dead end in ") + t.name);
      const Production& pr = t.productions[s.first + candidates[pick(static_cast<unsigned>(candidates.size()))]];
      const FieldDesc& f = t.fields[pr.field];
      uint8_t* slot = p + f.offset;
      // flagOffset leads to the length of an array but to the presence byte of an optional. The
      // old length picks the slot before it is raised: with 2 entries and a stride of 40, the new
      // one starts at 80.
      if (f.slot == Slot::Array) {
        uint16_t len;
        std::memcpy(&len, p + f.flagOffset, 2);
        slot += len * f.stride;
        ++len;
        std::memcpy(p + f.flagOffset, &len, 2);
      } else if (f.slot == Slot::Optional) {
        p[f.flagOffset] = 1;
      } else {
        filled[pr.field] = true;
      }
      // The production already names the group member, so group() is called directly; element()
      // would draw another one and leave the path the grammar took.
      if (f.value.rep == Rep::Group)
        group(*f.value.group, pr.member, slot);
      else if (f.event == Event::Element)
        element(f.value, slot);
      else
        value(f.value, slot);
      state = pr.next;
    }
    throw std::runtime_error("no end");
  }

  void value(const ValueDesc& v, uint8_t* p) {
    switch (v.rep) {
      case Rep::Bool: *p = static_cast<uint8_t>(pick(2)); break;
      case Rep::Enum: storeInt(p, v, max_ ? v.capacity - 1 : pick(v.capacity)); break;
      case Rep::NBit:
      case Rep::UInt:
      case Rep::Int: {
        int64_t lo = v.hasLo ? v.lo : (v.isSigned ? limitLo(v.size) : 0);
        int64_t hi = v.hasHi ? v.hi : (v.isSigned || v.size < 8 ? limitHi(v.size, v.isSigned) : INT64_MAX);
        int64_t x;
        if (v.size == 8 && !v.isSigned && !v.hasHi && max_ && pick(2)) {
          const uint64_t all = UINT64_MAX;
          std::memcpy(p, &all, 8);
          break;
        }
        switch (pick(3)) {
          case 0: x = lo; break;
          case 1: x = hi; break;
          default: {
            // Computed unsigned because the full signed range would overflow. There the range is
            // UINT64_MAX, range + 1 would wrap to 0, and the modulo must be skipped.
            const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
            uint64_t r = (static_cast<uint64_t>(rng_()) << 32) ^ rng_();
            if (range != UINT64_MAX) r %= range + 1;
            x = static_cast<int64_t>(static_cast<uint64_t>(lo) + r);
          }
        }
        storeInt(p, v, x);
        break;
      }
      case Rep::String: {
        uint16_t len = max_ ? v.capacity : static_cast<uint16_t>(pick(2));
        const char c = static_cast<char>('a' + pick(3));  // few distinct texts: table hits happen
        std::memcpy(p, &len, 2);
        std::memset(p + 2, c, len);
        break;
      }
      case Rep::Binary: {
        uint16_t len = max_ ? v.capacity : static_cast<uint16_t>(pick(2));
        std::memcpy(p, &len, 2);
        for (uint16_t i = 0; i < len; ++i) p[2 + i] = static_cast<uint8_t>(rng_());
        break;
      }
      case Rep::BigInt: {
        const uint8_t len = static_cast<uint8_t>(max_ ? v.capacity : pick(3));
        p[0] = v.isSigned && len > 0 ? static_cast<uint8_t>(pick(2)) : 0;
        p[1] = len;
        for (uint8_t i = 0; i < len; ++i) p[2 + i] = static_cast<uint8_t>(rng_());
        // A number starting with a zero byte would be a longer form of a shorter one, and the
        // round trip could not give it back.
        if (len > 0 && p[2] == 0) p[2] = 1;
        break;
      }
      default: throw std::runtime_error("unexpected value");
    }
  }

  // For 0 or 1 choices it returns 0 without a draw, which avoids a modulo by zero and leaves the
  // generator where it was.
  unsigned pick(unsigned n) { return n <= 1 ? 0 : static_cast<unsigned>(rng_() % n); }

 private:
  static bool abstractMember(const FieldDesc& f, uint8_t member) {
    return f.value.rep == Rep::Group && f.value.group->members[member].value.rep == Rep::Abstract;
  }
  static bool fullSlot(const FieldDesc& f, const uint8_t* p) {
    if (f.slot == Slot::Array) {
      uint16_t len;
      std::memcpy(&len, p + f.flagOffset, 2);
      return len >= f.capacity;
    }
    if (f.slot == Slot::Optional) return p[f.flagOffset] != 0;
    return false;
  }
  static int64_t limitLo(uint8_t size) { return size == 8 ? INT64_MIN : -(int64_t{1} << (size * 8 - 1)); }
  static int64_t limitHi(uint8_t size, bool isSigned) {
    if (size == 8) return INT64_MAX;
    return isSigned ? (int64_t{1} << (size * 8 - 1)) - 1 : (int64_t{1} << (size * 8)) - 1;
  }
  static void storeInt(uint8_t* p, const ValueDesc& v, int64_t x) {
    switch (v.size) {
      case 1: { const uint8_t y = static_cast<uint8_t>(x); std::memcpy(p, &y, 1); break; }
      case 2: { const uint16_t y = static_cast<uint16_t>(x); std::memcpy(p, &y, 2); break; }
      case 4: { const uint32_t y = static_cast<uint32_t>(x); std::memcpy(p, &y, 4); break; }
      default: std::memcpy(p, &x, 8);
    }
  }

  std::mt19937 rng_;
  bool max_;
};

// Element descriptor of a global element by name in a schema.
inline const ElementDesc& documentElement(uint16_t selector, const char* name) {
  const SchemaDesc& s = *kSchemas[selector];
  for (uint16_t i = 0; i < s.documentCount; ++i)
    if (std::strcmp(s.document[i].localName, name) == 0) return s.document[i];
  throw std::runtime_error(std::string("no element ") + name);
}

inline const FieldDesc& field(const TypeDesc& t, const char* name) {
  for (uint16_t i = 0; i < t.fieldCount; ++i)
    if (std::strcmp(t.fields[i].name, name) == 0) return t.fields[i];
  throw std::runtime_error(std::string("no field ") + name);
}

// Collects bits MSB first, as the EXI stream carries them.
class Bits {
 public:
  Bits& put(unsigned n, uint64_t v) {
    for (unsigned i = n; i-- > 0;) bits_.push_back(((v >> i) & 1u) != 0);
    return *this;
  }
  // Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes
  // 0xAC 0x02. Zero still takes one byte.
  Bits& uint(uint64_t v) {
    do {
      uint64_t b = v & 0x7F;
      v >>= 7;
      put(8, b | (v ? 0x80 : 0));
    } while (v);
    return *this;
  }
  Bits& text(const std::string& s) {
    // Lengths are sent plus 2 because 0 and 1 announce string table hits, so "urn:x" starts with
    // 7. Each char goes out as one code point, which fits ASCII text.
    uint(s.size() + 2);
    for (char c : s) uint(static_cast<uint8_t>(c));
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    // Rounded up to whole bytes, with zero bits as padding: 10 bits take 2 bytes.
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace exitest
