#pragma once
// EXI 1.0 codec of the V2G message schemas: schema-informed, strict false, bit-packed, no
// compression, nothing preserved, header byte 0x80, zero padding. Grammars and structures are
// generated (src/exi/generated). Nothing allocates: a decode fills the caller's storage, an
// encode writes only inside the caller's buffer. Every call returns 0 on success. A decode sets
// every value, flag, array length and group tag of the message; the entries past an array's
// length and the members a group does not hold keep what the storage held before.
//
// Schema selectors: 0 application handshake, 1 XML signature, 2 DIN 70121,
// 3 ISO 15118-2:2013.

#include <cstdint>

#include "exi/ExiBase.hpp"
#include "exi/generated/ExiAppHandshake.hpp"
#include "exi/generated/ExiDin.hpp"
#include "exi/generated/ExiIso.hpp"
#include "exi/generated/ExiXmlSignature.hpp"
#include "exi/generated/ExiTables.hpp"

using Exi_ReturnType = uint8_t;

// Result codes (0 = success).
enum : Exi_ReturnType {
  EXI_E_OK = 0,
  EXI_E_NOT_INITIALIZED = 1,  // Exi_Init was not called
  EXI_E_ARGUMENT = 2,         // null pointer, unknown selector or misaligned storage
  EXI_E_EOS = 3,              // input ended inside the stream
  EXI_E_BUFFER = 4,           // output buffer full
  EXI_E_HEADER = 5,           // header other than 0x80
  EXI_E_EVENT = 6,            // an event the structures cannot hold (SE(*), xsi:type, wildcard content, ...)
  EXI_E_VALUE = 7,            // value outside its type or facets
  EXI_E_ENUM = 8,             // enumeration index out of range
  EXI_E_LENGTH = 9,           // text, binary or integer beyond its maxLength or cap
  EXI_E_OCCURS = 10,          // more occurrences than maxOccurs or the cap
  EXI_E_STORAGE = 11,         // decoded structure does not fit the storage
  EXI_E_ELEMENT = 12,         // unknown element id
  EXI_E_STRUCTURE = 13,       // encoder: structure the grammar does not allow (missing element, bad choice)
  EXI_E_STRING_TABLE = 14,    // string table entry missing or table full
  EXI_E_ABSTRACT = 15,        // an abstract element's own event or structure: it has no content
};

// The codec's configuration; its options are fixed to those DIN 70121 and ISO 15118-2 use.
struct Exi_ConfigType {
  uint8_t strict;          // 0
  uint8_t headerByte;      // 0x80
};
extern const Exi_ConfigType Exi_Config;

// Value partitions of one stream's string table: entries point at the structure they came
// from or went to, so the table holds no text itself.
constexpr uint16_t EXI_STRING_TABLE_ENTRIES = 256;
struct Exi_StringTableType {
  struct Entry {
    const char* characters;
    uint16_t length;
    int16_t partition;
    uint16_t localIndex;
  };
  Entry entries[EXI_STRING_TABLE_ENTRIES];
  uint16_t count;
  uint16_t localCount[exi::grammar::kMaxStringTables];
};

struct Exi_BitStreamType {
  uint8_t* data;             // encode target (null while decoding)
  const uint8_t* input;      // decode source
  uint32_t length;           // bytes
  uint32_t bitPosition;
};

struct Exi_DecodeWorkspaceType {
  uint16_t schemaSelector;   // set by the caller before Exi_Decode
  uint16_t rootElementId;    // result
  void* rootStructure;       // result, inside the storage
  uint32_t rootStructureSize;// result: bytes of storage the root structure takes
  Exi_ReturnType error;      // last result
  uint32_t errorBitPosition; // where decoding stopped
  uint8_t* storage;
  uint32_t storageSize;
  Exi_BitStreamType stream;
  Exi_StringTableType strings;
};

struct Exi_EncodeWorkspaceType {
  uint16_t rootElementId;    // set by the caller before Exi_Encode / Exi_EncodeFragment
  uint16_t bytesWritten;     // result of Exi_FinalizeExiStream
  Exi_ReturnType error;
  const void* rootStructure;
  Exi_BitStreamType stream;
  Exi_StringTableType strings;
};

Exi_ReturnType Exi_InitMemory();
Exi_ReturnType Exi_Init(const Exi_ConfigType* config);
Exi_ReturnType Exi_InitDecodeWorkspace(Exi_DecodeWorkspaceType* ws, const uint8_t* exi, uint8_t* storage,
                                       uint16_t exiLength, uint32_t storageSize, uint8_t flags);
// Decodes one EXI document with the workspace's schema selector.
Exi_ReturnType Exi_Decode(Exi_DecodeWorkspaceType* ws);
// As Exi_Decode, for a fragment of the selected schema (element, ED).
Exi_ReturnType Exi_DecodeFragment(Exi_DecodeWorkspaceType* ws);
Exi_ReturnType Exi_InitEncodeWorkspace(Exi_EncodeWorkspaceType* ws, const void* root, uint8_t* buffer,
                                       uint16_t bufferSize, uint8_t flags);
// Encodes the root structure as a document whose root element is ws->rootElementId.
Exi_ReturnType Exi_Encode(Exi_EncodeWorkspaceType* ws);
// Encodes the root structure as an EXI fragment of the schema `schemaSelector`: header 0x80,
// the element's fragment-grammar code, its content, ED.
Exi_ReturnType Exi_EncodeFragment(Exi_EncodeWorkspaceType* ws, uint16_t schemaSelector);
// Pads the stream to a whole byte; bytesWritten then holds the stream's size.
Exi_ReturnType Exi_FinalizeExiStream(Exi_EncodeWorkspaceType* ws);

// Text of a result code, for log lines.
const char* Exi_ErrorText(Exi_ReturnType code);
