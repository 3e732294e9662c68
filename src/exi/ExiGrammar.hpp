#pragma once
// Table form of the EXI 1.0 grammars and structure layouts that tools/exigen generates
// (src/exi/generated). The codec finds root elements and clears storage with them; the walk of
// each structure is generated code of the same grammars (generated/ExiWalk.cpp). Nothing here
// is written by hand per schema.

#include <cstdint>

namespace exi::grammar {

// Abstract: an element that only names its substitution group; it has an event code but no content.
enum class Rep : uint8_t { Bool, NBit, UInt, Int, BigInt, Binary, String, Enum, Complex, Group, Abstract };
enum class Slot : uint8_t { Required, Optional, Array };
enum class Event : uint8_t { Attribute, Characters, Element };

struct TypeDesc;
struct GroupDesc;

// How one value is encoded and where its C form lives.
struct ValueDesc {
  Rep rep;
  uint8_t size;       // bytes of the C integer (Bool, NBit, UInt, Int, Enum)
  uint8_t isSigned;   // C integer is signed; BigInt: xs:integer may be negative
  uint8_t bits;       // NBit and Enum code width
  uint16_t capacity;  // String characters, Binary and BigInt bytes, Enum value count
  uint8_t hasLo, hasHi;
  int64_t lo, hi;     // bounds from the type and its facets (where they fit 64 bits)
  const TypeDesc* type;
  const GroupDesc* group;
};

struct FieldDesc {
  const char* name;
  Event event;
  Slot slot;
  uint16_t capacity;     // array capacity (1 otherwise)
  uint32_t offset;       // value, or the array's first element
  uint32_t flagOffset;   // bool isUsed (Optional) or uint16_t arrayLen (Array)
  uint32_t stride;       // array element size
  int16_t stringTable;   // local value partition of String values, -1 otherwise
  ValueDesc value;
};

enum class Prod : uint8_t { Field, EndElement, Wildcard, Untyped };

struct Production {
  Prod kind;
  uint8_t member;        // Group fields: index of the element chosen
  uint16_t field;
  uint16_t next;
};

struct StateDesc {
  uint16_t first;        // index of the state's first production
  uint8_t count;         // first-level productions; code `count` is the escape
  uint8_t bits;          // code width, escape included
};

struct TypeDesc {
  const char* name;
  uint32_t size;
  const FieldDesc* fields;
  uint16_t fieldCount;
  uint16_t stateCount;
  const StateDesc* states;
  const Production* productions;
  uint8_t flat;          // no arrays or groups at any depth: cleared as one block
  uint16_t index;        // position in kTypes
};

struct GroupMember {
  uint16_t elementId;
  uint32_t offset;       // of the member inside the group structure
  int16_t stringTable;   // local value partition of the member's string value, -1 otherwise
  ValueDesc value;
};

struct GroupDesc {
  const char* name;
  uint32_t tagOffset;    // uint16_t elementId
  uint16_t memberCount;
  const GroupMember* members;
  uint16_t firstId;      // memberOfId[elementId - firstId]: index in members, 0xFF for none
  uint16_t idCount;
  const uint8_t* memberOfId;
};

// An element a document or fragment may start with.
struct ElementDesc {
  uint16_t elementId;    // 0xFFFF: not addressable (local element names of the fragment grammar)
  const char* localName;
  int16_t stringTable;
  ValueDesc value;
};

struct SchemaDesc {
  const char* name;
  uint16_t documentCount;   // global elements, EXI sorted; code documentCount is SE(*)
  uint8_t documentBits;
  const ElementDesc* document;
  uint16_t fragmentCount;   // every element name; documentCount: SE(*), +1: ED
  uint8_t fragmentBits;
  const ElementDesc* fragment;
};

}  // namespace exi::grammar
