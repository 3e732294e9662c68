#pragma once
// The stack's only road into and out of the EXI codec: the reader decodes a V2GTP payload
// (application handshake first, then the schema the negotiated version selects), the writer
// encodes a message into a caller's buffer. Failures leave a code and a detail text; the
// adapter itself never logs.

#include <cstdint>
#include <string>

#include "exi/ExiCodec.hpp"
#include "vehiclestack/V2GVersion.hpp"

// A decoded or to-be-encoded message: root element id and the codec's root structure.
struct QRXExiElement {
  static constexpr uint16_t kEmpty = 762;  // marks an empty request or response slot

  uint16_t rootElementId = kEmpty;
  void* root = nullptr;
  uint32_t reported = 0;  // the decoder's value for the root structure; kept, never read
};

using EXIParserError = uint32_t;
enum : EXIParserError {
  EXI_PARSER_NONE = 0,
  EXI_PARSER_TYPE_CONVERSION = 1,
  EXI_PARSER_RANGE = 2,
  EXI_PARSER_ENCODING = 3,
  EXI_PARSER_DECODING = 4,
  EXI_PARSER_FINALIZATION = 5,
  EXI_PARSER_UNKNOWN_ROOT = 6,
  EXI_PARSER_WORKSPACE = 7,
  EXI_PARSER_SCHEMA = 8,
};

// Fixed English text of a code ("" for 2, 0 and unknown codes).
const char* ParserErrorToString(EXIParserError error);

class QRXEXIAdapter {
 public:
  static constexpr uint32_t kStorageSize = 15360;

  EXIParserError error() const { return error_; }
  const std::string& detail() const { return detail_; }
  void clearDetail() { detail_.clear(); }

 protected:
  QRXEXIAdapter();

  EXIParserError error_ = EXI_PARSER_NONE;
  std::string detail_;
  alignas(8) uint8_t storage_[kStorageSize];
};

class QRXEXIReader : public QRXEXIAdapter {
 public:
  // Decodes `data`; the structures stay in this reader's storage until the next Read.
  bool Read(QRXExiElement& out, uint8_t* data, uint16_t length, V2GVersion version);

 private:
  bool ParseMessage(QRXExiElement& out, uint8_t* data, uint16_t length, V2GVersion version);
  Exi_DecodeWorkspaceType workspace_{};
};

class QRXEXIWriter : public QRXEXIAdapter {
 public:
  // Encodes `element` into `buffer`; `length` receives the encoded size. The root element id
  // selects the schema, so `version` is not used.
  bool Write(QRXExiElement& element, uint8_t* buffer, uint16_t bufferSize, uint16_t& length, V2GVersion version);

 private:
  bool WriteEXI(QRXExiElement& element, uint8_t* buffer, uint16_t bufferSize, uint16_t& length);
  Exi_EncodeWorkspaceType workspace_{};
};
