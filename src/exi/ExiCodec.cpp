// EXI 1.0 encoder and decoder: the root framing, texts and the string table, large integers
// and the clearing of decode storage. Each structure's walk is generated
// (src/exi/generated/ExiWalk.cpp) from the primitives in ExiWalk.hpp.

#include "exi/ExiCodec.hpp"

#include <cstring>

#include "exi/ExiWalk.hpp"

namespace exi::walk {
namespace {

using namespace exi::grammar;

bool gInitialized = false;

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

// A text of other than ASCII characters: its length in code points, then each code point.
Exi_ReturnType encodeCodePoints(Writer& out, const char* chars, uint16_t len) {
  uint16_t count = 0;
  for (uint16_t i = 0; i < len;) {
    uint32_t c;
    if (!nextUtf8(chars, len, i, c)) return EXI_E_VALUE;
    ++count;
  }
  if (const Exi_ReturnType r = out.uint(static_cast<uint64_t>(count) + 2)) return r;
  for (uint16_t i = 0; i < len;) {
    uint32_t c = 0;
    nextUtf8(chars, len, i, c);
    if (const Exi_ReturnType r = c < 0x80 ? out.bits(8, c) : out.uint(c)) return r;  // one group mostly
  }
  return EXI_E_OK;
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


// --- clearing decode storage ------------------------------------------------------------

// Below kClearWholeBelow bytes a structure is zeroed whole; a larger one by its plan: the
// spans of its bytes (nested structures included) between array entries and group members,
// found once.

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

void clearType(const TypeDesc& t, uint8_t* p) {
  const ClearPlans::Span* spans;
  uint16_t n;
  if (clearedWhole(t) || !clearPlans().plan(t, spans, n)) {
    std::memset(p, 0, t.size);
    return;
  }
  for (uint16_t i = 0; i < n; ++i) std::memset(p + spans[i].offset, 0, spans[i].size);
}

}  // namespace

void clearByPlan(uint16_t typeIndex, uint8_t* p) { clearType(*kTypes[typeIndex], p); }

namespace {


}  // namespace

// --- texts -------------------------------------------------------------------------------

Exi_ReturnType decodeString(Decoding& d, uint8_t* p, uint16_t capacity, int16_t table) {
  char* chars = reinterpret_cast<char*>(p + 2);
  uint16_t len = 0;
  uint64_t head;
  if (const Exi_ReturnType r = d.in.uint(head)) return r;
  Exi_StringTableType& t = d.strings;
  if (head < 2) {  // 0: local hit, 1: global hit
    const Exi_StringTableType::Entry* hit = nullptr;
    uint32_t index;
    if (table < 0) return EXI_E_STRING_TABLE;
    if (head == 0) {
      if (const Exi_ReturnType r = d.in.bits(bitsFor(t.localCount[table]), index)) return r;
      for (uint16_t i = 0; i < t.count && !hit; ++i)
        if (t.entries[i].partition == table && t.entries[i].localIndex == index) hit = &t.entries[i];
    } else {
      if (const Exi_ReturnType r = d.in.bits(bitsFor(t.count), index)) return r;
      if (index < t.count) hit = &t.entries[index];
    }
    if (!hit) return EXI_E_STRING_TABLE;
    if (hit->length > capacity) return EXI_E_LENGTH;
    std::memcpy(chars, hit->characters, hit->length);
    len = hit->length;
    std::memcpy(p, &len, 2);
    return EXI_E_OK;
  }
  const uint64_t count = head - 2;
  if (count > capacity) return EXI_E_LENGTH;
  if (d.in.bytes(static_cast<uint16_t>(count), reinterpret_cast<uint8_t*>(chars)) == EXI_E_OK) {
    // ASCII: one byte per character, read as a run; anything else is read again code point by code point
    uint8_t high = 0;
    for (uint64_t i = 0; i < count; ++i) high |= static_cast<uint8_t>(chars[i]);
    if (high < 0x80) {
      len = static_cast<uint16_t>(count);
      std::memcpy(p, &len, 2);
      Exi_ReturnType err = EXI_E_OK;
      addString(t, chars, len, table, err);
      return err;
    }
    d.in.rewind(static_cast<uint32_t>(count) * 8);
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t c;
    if (const Exi_ReturnType r = d.in.character(c)) return r;
    if (c > 0x10FFFF || !putUtf8(chars, len, capacity, static_cast<uint32_t>(c))) return EXI_E_LENGTH;
  }
  std::memcpy(p, &len, 2);
  Exi_ReturnType err = EXI_E_OK;
  addString(t, chars, len, table, err);
  return err;
}

// Canonical choice: local hit, else global hit, else the characters (and a new entry).
Exi_ReturnType encodeString(Encoding& e, const uint8_t* p, uint16_t capacity, int16_t table) {
  uint16_t len;
  std::memcpy(&len, p, 2);
  if (len > capacity) return EXI_E_LENGTH;
  const char* chars = reinterpret_cast<const char*>(p + 2);
  Exi_StringTableType& t = e.strings;
  if (len > 0 && table >= 0) {
    for (uint16_t i = 0; i < t.count; ++i) {
      const auto& entry = t.entries[i];
      if (entry.partition == table && entry.length == len && std::memcmp(entry.characters, chars, len) == 0) {
        if (const Exi_ReturnType r = e.out.uint(0)) return r;
        return e.out.bits(bitsFor(t.localCount[table]), entry.localIndex);
      }
    }
    for (uint16_t i = 0; i < t.count; ++i) {
      const auto& entry = t.entries[i];
      if (entry.length == len && std::memcmp(entry.characters, chars, len) == 0) {
        if (const Exi_ReturnType r = e.out.uint(1)) return r;
        return e.out.bits(bitsFor(t.count), i);
      }
    }
  }
  uint8_t high = 0;
  for (uint16_t i = 0; i < len; ++i) high |= static_cast<uint8_t>(chars[i]);
  if (high < 0x80) {  // ASCII: one byte per character, written as a run
    if (const Exi_ReturnType r = e.out.uint(static_cast<uint64_t>(len) + 2)) return r;
    if (const Exi_ReturnType r = e.out.bytes(len, reinterpret_cast<const uint8_t*>(chars))) return r;
  } else {
    if (const Exi_ReturnType r = encodeCodePoints(e.out, chars, len)) return r;
  }
  if (table < 0) return EXI_E_OK;
  Exi_ReturnType err = EXI_E_OK;
  addString(t, chars, len, table, err);
  return err;
}

// --- large integers ----------------------------------------------------------------------

// p: negative, bytesLen, bytes[capacity] (big-endian magnitude)
Exi_ReturnType decodeBigInt(Reader& in, uint8_t* p, uint16_t capacity, bool isSigned, bool positive) {
  uint32_t sign = 0;
  if (isSigned)
    if (const Exi_ReturnType r = in.bits(1, sign)) return r;
  uint8_t* bytes = p + 2;
  uint8_t le[64] = {};  // little-endian magnitude under construction
  const unsigned cap = capacity < sizeof(le) ? capacity : sizeof(le);
  unsigned bit = 0;
  for (;;) {
    uint8_t b;
    if (const Exi_ReturnType r = in.byte(b)) return r;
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
  if (positive && n == 0) return EXI_E_VALUE;
  p[0] = static_cast<uint8_t>(sign);
  p[1] = static_cast<uint8_t>(n);
  for (unsigned i = 0; i < n; ++i) bytes[i] = le[n - 1 - i];
  return EXI_E_OK;
}

Exi_ReturnType encodeBigInt(Writer& out, const uint8_t* p, uint16_t capacity, bool isSigned) {
  const bool negative = p[0] != 0;
  const unsigned n = p[1];
  if (n > capacity || n > 64) return EXI_E_LENGTH;
  if (negative && !isSigned) return EXI_E_VALUE;
  uint8_t le[65] = {};
  for (unsigned i = 0; i < n; ++i) le[i] = p[2 + n - 1 - i];
  if (negative) {  // encode magnitude - 1
    bool zero = true;
    for (unsigned i = 0; i < n; ++i) zero = zero && le[i] == 0;
    if (zero) return EXI_E_VALUE;  // -0
    for (unsigned i = 0; i < n; ++i)
      if (le[i]-- != 0) break;
  }
  if (isSigned)
    if (const Exi_ReturnType r = out.bits(1, negative ? 1 : 0)) return r;
  unsigned top = n * 8;  // bits in use
  while (top > 0 && !((le[(top - 1) / 8] >> ((top - 1) % 8)) & 1u)) --top;
  unsigned bit = 0;
  do {
    uint32_t group = 0;
    for (unsigned k = 0; k < 7; ++k, ++bit)
      if (bit < top && ((le[bit / 8] >> (bit % 8)) & 1u)) group |= 1u << k;
    if (bit < top) group |= 0x80u;
    if (const Exi_ReturnType r = out.bits(8, group)) return r;
  } while (bit < top);
  return EXI_E_OK;
}

namespace {

// --- roots -------------------------------------------------------------------------------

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
  Decoding d(*ws);
  uint32_t header;
  if (const Exi_ReturnType r = d.in.bits(8, header)) return r;
  if (header != Exi_Config.headerByte) return EXI_E_HEADER;
  const uint16_t count = fragment ? schema->fragmentCount : schema->documentCount;
  const ElementDesc* list = fragment ? schema->fragment : schema->document;
  uint32_t code;
  if (const Exi_ReturnType r = d.in.bits(fragment ? schema->fragmentBits : schema->documentBits, code)) return r;
  if (code >= count) return EXI_E_EVENT;  // SE(*) or ED
  const ElementDesc& e = list[code];
  if (e.elementId == 0xFFFF) return EXI_E_ELEMENT;
  if (e.value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
  const uint32_t size = valueSize(e);
  if (size > ws->storageSize) return EXI_E_STORAGE;
  if (e.value.rep == Rep::Complex) clearType(*e.value.type, ws->storage);
  else std::memset(ws->storage, 0, size);
  const RootWalk& walk = (fragment ? kFragmentWalks : kDocumentWalks)[ws->schemaSelector][code];
  if (const Exi_ReturnType r = walk.decode(d, ws->storage, e.stringTable)) return r;
  if (fragment) {  // ED closes the fragment
    if (const Exi_ReturnType r = d.in.bits(schema->fragmentBits, code)) return r;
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

Exi_ReturnType encodeRoot(Exi_EncodeWorkspaceType* ws, uint16_t selector, bool fragment, uint16_t code) {
  if (!gInitialized) return EXI_E_NOT_INITIALIZED;
  const SchemaDesc* schema = kSchemas[selector];
  const uint16_t count = fragment ? schema->fragmentCount : schema->documentCount;
  const ElementDesc* list = fragment ? schema->fragment : schema->document;
  const ElementDesc& e = list[code];
  if (e.value.rep == Rep::Abstract) return EXI_E_ABSTRACT;
  if (e.elementId == 0xFFFF || (e.value.rep == Rep::Complex && !e.value.type)) return EXI_E_ELEMENT;
  ws->stream.bitPosition = 0;
  ws->bytesWritten = 0;
  resetStrings(ws->strings);
  Encoding enc(*ws);
  if (const Exi_ReturnType r = enc.out.bits(8, Exi_Config.headerByte)) return r;
  if (const Exi_ReturnType r = enc.out.bits(fragment ? schema->fragmentBits : schema->documentBits, code)) return r;
  const RootWalk& walk = (fragment ? kFragmentWalks : kDocumentWalks)[selector][code];
  if (const Exi_ReturnType r = walk.encode(enc, ws->rootStructure, e.stringTable)) return r;
  if (fragment) return enc.out.bits(schema->fragmentBits, static_cast<uint32_t>(count) + 1);
  return EXI_E_OK;  // ED of the document grammar takes no bits
}

}  // namespace
}  // namespace exi::walk

using namespace exi::walk;
using exi::grammar::kSchemas;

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
  ws->error = encodeRoot(ws, selector, false, code);
  return ws->error;
}

Exi_ReturnType Exi_EncodeFragment(Exi_EncodeWorkspaceType* ws, uint16_t schemaSelector) {
  if (!ws || !ws->rootStructure) return EXI_E_ARGUMENT;
  const SchemaDesc* schema = schemaFor(schemaSelector);
  if (!schema) return EXI_E_ARGUMENT;
  uint16_t code = 0;
  while (code < schema->fragmentCount && schema->fragment[code].elementId != ws->rootElementId) ++code;
  ws->error = code == schema->fragmentCount ? Exi_ReturnType{EXI_E_ELEMENT} : encodeRoot(ws, schemaSelector, true, code);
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
