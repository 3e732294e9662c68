// EXI decoder of one schema (FUZZ_EXI_SCHEMA), as a document and as a fragment. Whatever
// decodes must encode again, and that encoding must decode to the same structure.

#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.hpp"
#include "exi/ExiCodec.hpp"

namespace {

constexpr uint32_t kStorage = 15360;  // the vehicle stack's decode storage
constexpr uint16_t kBuffer = 65535;

struct Codec {
  Codec() {
    Exi_InitMemory();
    Exi_Init(&Exi_Config);
  }
};

struct Buffers {
  alignas(8) uint8_t first[kStorage];
  alignas(8) uint8_t second[kStorage];
  uint8_t encoded[kBuffer];
};

// A document encodes in the first schema that declares its root element (the signature
// schema's elements are global in the message schemas too); a fragment in the one it names.
uint16_t encodedSchema(bool fragment, uint16_t rootElementId) {
  if (fragment) return FUZZ_EXI_SCHEMA;
  for (uint16_t selector = 0; selector < 4; ++selector) {
    const exi::grammar::SchemaDesc& s = *exi::grammar::kSchemas[selector];
    for (uint16_t i = 0; i < s.documentCount; ++i)
      if (s.document[i].elementId == rootElementId) return selector;
  }
  return FUZZ_EXI_SCHEMA;
}

bool decode(bool fragment, uint16_t selector, const uint8_t* data, uint16_t size, uint8_t* storage,
            Exi_DecodeWorkspaceType& ws) {
  std::memset(storage, 0, kStorage);
  FUZZ_CHECK(Exi_InitDecodeWorkspace(&ws, data, storage, size, kStorage, 0) == EXI_E_OK);
  ws.schemaSelector = selector;
  const Exi_ReturnType r = fragment ? Exi_DecodeFragment(&ws) : Exi_Decode(&ws);
  if (r != EXI_E_OK) return false;
  FUZZ_CHECK(ws.rootStructure >= storage && ws.rootStructureSize <= kStorage);
  return true;
}

void roundTrip(bool fragment, const uint8_t* data, uint16_t size, Buffers& b) {
  Exi_DecodeWorkspaceType first;
  if (!decode(fragment, FUZZ_EXI_SCHEMA, data, size, b.first, first)) return;

  Exi_EncodeWorkspaceType enc;
  FUZZ_CHECK(Exi_InitEncodeWorkspace(&enc, first.rootStructure, b.encoded, kBuffer, 0) == EXI_E_OK);
  enc.rootElementId = first.rootElementId;
  const Exi_ReturnType r = fragment ? Exi_EncodeFragment(&enc, FUZZ_EXI_SCHEMA) : Exi_Encode(&enc);
  FUZZ_CHECK(r == EXI_E_OK);
  FUZZ_CHECK(Exi_FinalizeExiStream(&enc) == EXI_E_OK);

  Exi_DecodeWorkspaceType second;
  FUZZ_CHECK(decode(fragment, encodedSchema(fragment, first.rootElementId), b.encoded, enc.bytesWritten,
                    b.second, second));
  FUZZ_CHECK(second.rootElementId == first.rootElementId);
  FUZZ_CHECK(second.rootStructureSize == first.rootStructureSize);
  FUZZ_CHECK(std::memcmp(first.rootStructure, second.rootStructure, first.rootStructureSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Codec codec;
  static const auto buffers = std::make_unique<Buffers>();
  if (size > kBuffer) return -1;
  const auto length = static_cast<uint16_t>(size);
  roundTrip(false, data, length, *buffers);
  roundTrip(true, data, length, *buffers);
  return 0;
}
