#include "vehiclestack/QRXEXIAdapter.hpp"

namespace {

constexpr uint16_t kSelectorHandshake = 0;
constexpr uint16_t kSelectorDin = 2;
constexpr uint16_t kSelectorIso = 3;
constexpr const char* kUnknown = "Unknown - maybe a non-optional element is missing?";

bool matches(V2GVersion v, V2GProtocol protocol, uint8_t major, uint8_t minor) {
  return v.protocol == protocol && v.major == major && v.minor >= minor;
}

}  // namespace

const char* ParserErrorToString(EXIParserError error) {
  switch (error) {
    case EXI_PARSER_TYPE_CONVERSION: return "Type conversion error";
    case EXI_PARSER_ENCODING: return "Error during message encoding";
    case EXI_PARSER_DECODING: return "Error during message decoding";
    case EXI_PARSER_FINALIZATION: return "Error during stream finalization";
    case EXI_PARSER_UNKNOWN_ROOT: return "Unknown root element ID in workspace";
    case EXI_PARSER_WORKSPACE: return "Error while initializing workspace";
    case EXI_PARSER_SCHEMA: return "Error schema is unknown or not set";
    default: return "";
  }
}

QRXEXIAdapter::QRXEXIAdapter() {
  Exi_InitMemory();
  Exi_Init(&Exi_Config);
}

bool QRXEXIReader::Read(QRXExiElement& out, uint8_t* data, uint16_t length, V2GVersion version) {
  try {
    return ParseMessage(out, data, length, version);
  } catch (...) {  // the codec does not throw; kept so nothing escapes into the stack
    error_ = EXI_PARSER_DECODING;
    detail_ = kUnknown;
    return false;
  }
}

bool QRXEXIReader::ParseMessage(QRXExiElement& out, uint8_t* data, uint16_t length, V2GVersion version) {
  if (Exi_InitDecodeWorkspace(&workspace_, data, storage_, length, kStorageSize, 0) == EXI_E_OK) {
    workspace_.schemaSelector = kSelectorHandshake;
    if (Exi_Decode(&workspace_) == EXI_E_OK) {
      if (workspace_.rootElementId == Exi_SAP_supportedAppProtocolReq_ElementId ||
          workspace_.rootElementId == Exi_SAP_supportedAppProtocolRes_ElementId) {
        out.rootElementId = workspace_.rootElementId;
        out.root = workspace_.rootStructure;
        out.reported = workspace_.rootStructureSize;
        return true;
      }
      return false;
    }
  }
  if (Exi_InitDecodeWorkspace(&workspace_, data, storage_, length, kStorageSize, 0) != EXI_E_OK) {
    error_ = EXI_PARSER_WORKSPACE;
    return false;
  }
  uint16_t expected;
  if (matches(version, V2GProtocol::DIN, 2, 0) || matches(version, V2GProtocol::ISO_DIS, 1, 0)) {
    workspace_.schemaSelector = kSelectorDin;
    expected = Exi_DIN_V2G_Message_ElementId;
  } else if (matches(version, V2GProtocol::ISO_FDIS, 2, 0) || matches(version, V2GProtocol::CUSTOM, 1, 0)) {
    workspace_.schemaSelector = kSelectorIso;
    expected = Exi_ISO_V2G_Message_ElementId;
  } else {
    error_ = EXI_PARSER_SCHEMA;
    return false;
  }
  const Exi_ReturnType r = Exi_Decode(&workspace_);
  if (r == EXI_E_OK && workspace_.rootElementId == expected) {
    out.rootElementId = workspace_.rootElementId;
    out.root = workspace_.rootStructure;
    out.reported = workspace_.rootStructureSize;
    return true;
  }
  error_ = EXI_PARSER_DECODING;
  detail_ = r == EXI_E_OK ? "unexpected root element" : Exi_ErrorText(r);
  return false;
}

bool QRXEXIWriter::Write(QRXExiElement& element, uint8_t* buffer, uint16_t bufferSize, uint16_t& length,
                         V2GVersion /*version*/) {
  try {
    return WriteEXI(element, buffer, bufferSize, length);
  } catch (...) {
    error_ = EXI_PARSER_DECODING;
    detail_ = kUnknown;
    length = 0;
    return false;
  }
}

bool QRXEXIWriter::WriteEXI(QRXExiElement& element, uint8_t* buffer, uint16_t bufferSize, uint16_t& length) {
  length = 0;
  if (Exi_InitEncodeWorkspace(&workspace_, element.root, buffer, bufferSize, 0) != EXI_E_OK) {
    error_ = EXI_PARSER_ENCODING;
    return false;
  }
  workspace_.rootElementId = element.rootElementId;
  if (const Exi_ReturnType r = Exi_Encode(&workspace_)) {
    error_ = EXI_PARSER_ENCODING;
    detail_ = Exi_ErrorText(r);
    return false;
  }
  if (const Exi_ReturnType r = Exi_FinalizeExiStream(&workspace_)) {
    error_ = EXI_PARSER_FINALIZATION;
    detail_ = Exi_ErrorText(r);
    return false;
  }
  length = workspace_.bytesWritten;
  return true;
}
