/*
 * Checks the EXI reader and writer against each other and against one stored handshake request.
 * Messages built as C structs are encoded by write(), and the resulting bytes go to QRXEXIReader
 * under different negotiated versions. Reading needs that version to pick a schema, while writing
 * goes by the root element id, so write() can pass kV2GVersionNone for DIN and ISO alike. The
 * remaining tests pin down failures: the error code, the output length and the error texts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vehiclestack/QRXEXIAdapter.hpp"

namespace {

const std::vector<uint8_t> kAppReq = {0x80, 0x00, 0xdb, 0xab, 0x93, 0x71, 0xd3, 0x23, 0x4b, 0x71, 0xd1, 0xb9,
                                      0x81, 0x89, 0x91, 0x89, 0xd1, 0x91, 0x81, 0x89, 0x91, 0xd2, 0x6b, 0x9b,
                                      0x3a, 0x23, 0x2b, 0x30, 0x02, 0x00, 0x00, 0x04, 0x00, 0x40};

// Encodes m into a roomy buffer, then cuts the vector to the length the writer reports, so its
// size can go to Read as is. The element only points to m, so m has to outlive the Write call.
template <typename Message>
std::vector<uint8_t> write(Message& m, uint16_t id) {
  QRXEXIWriter writer;
  QRXExiElement e{id, &m, 0};
  std::vector<uint8_t> out(15360);
  uint16_t length = 0;
  EXPECT_TRUE(writer.Write(e, out.data(), static_cast<uint16_t>(out.size()), length, kV2GVersionNone));
  out.resize(length);
  return out;
}

std::vector<uint8_t> dinSessionStop() {
  Exi_DIN_V2G_Message m{};
  m.Header.SessionID.bytesLen = 8;
  m.Body.BodyElement_isUsed = true;
  m.Body.BodyElement.elementId = Exi_DIN_SessionStopReq_ElementId;
  return write(m, Exi_DIN_V2G_Message_ElementId);
}

// Unlike the DIN message this one sets a body field, ChargingSession, which
// DecodedIsoMessageKeepsItsFields looks for after the round trip.
std::vector<uint8_t> isoSessionStop() {
  Exi_ISO_V2G_Message m{};
  m.Header.SessionID.bytesLen = 8;
  m.Body.BodyElement_isUsed = true;
  m.Body.BodyElement.elementId = Exi_ISO_SessionStopReq_ElementId;
  m.Body.BodyElement.SessionStopReq.ChargingSession = Exi_ISO_chargingSessionType_Pause;
  return write(m, Exi_ISO_V2G_Message_ElementId);
}

TEST(QRXEXIAdapter, ReadSelectsTheSchemaFromTheVersion) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    V2GVersion version;
    bool ok;
    uint16_t root;
    EXIParserError error;
  };
  // The major number must match but the minor may differ: DIN 2.3 is read, DIN 1.0 ends in a
  // schema error. A DIN message under ISO does get a schema, but its bytes don't fit it, hence the
  // decoding error there.
  const Case cases[] = {
      {"handshake whatever the version", kAppReq, kV2GVersionNone, true, 202, EXI_PARSER_NONE},
      {"handshake with DIN negotiated", kAppReq, kV2GVersionDin, true, 202, EXI_PARSER_NONE},
      {"DIN message", dinSessionStop(), kV2GVersionDin, true, 54, EXI_PARSER_NONE},
      {"DIN with a higher minor", dinSessionStop(), {V2GProtocol::DIN, 2, 3}, true, 54, EXI_PARSER_NONE},
      {"ISO_DIS 1.0 decodes with DIN", dinSessionStop(), kV2GVersionIsoDis, true, 54, EXI_PARSER_NONE},
      {"ISO message", isoSessionStop(), kV2GVersionIsoFdis, true, 110, EXI_PARSER_NONE},
      {"custom decodes with ISO", isoSessionStop(), kV2GVersionCustom, true, 110, EXI_PARSER_NONE},
      {"DIN message while ISO 15118-2:2013 is negotiated", dinSessionStop(), kV2GVersionIsoFdis, false, 0,
       EXI_PARSER_DECODING},
      {"DIN major differs", dinSessionStop(), {V2GProtocol::DIN, 1, 0}, false, 0, EXI_PARSER_SCHEMA},
      {"no version", dinSessionStop(), kV2GVersionNone, false, 0, EXI_PARSER_SCHEMA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each row keeps an error code from leaking into the next one.
    auto reader = std::make_unique<QRXEXIReader>();
    QRXExiElement out;
    std::vector<uint8_t> bytes = c.bytes;
    EXPECT_EQ(reader->Read(out, bytes.data(), static_cast<uint16_t>(bytes.size()), c.version), c.ok);
    EXPECT_EQ(reader->error(), c.error);
    if (c.ok) {
      EXPECT_EQ(out.rootElementId, c.root);
      EXPECT_NE(out.root, nullptr);
    } else {
      // The root of 0 in the failing rows is a filler; a failed read has to leave the element
      // marked empty.
      EXPECT_EQ(out.rootElementId, QRXExiElement::kEmpty);
    }
  }
}

TEST(QRXEXIAdapter, DecodedIsoMessageKeepsItsFields) {
  auto reader = std::make_unique<QRXEXIReader>();
  auto bytes = isoSessionStop();
  QRXExiElement out;
  ASSERT_TRUE(reader->Read(out, bytes.data(), static_cast<uint16_t>(bytes.size()), kV2GVersionIsoFdis));
  auto* m = static_cast<Exi_ISO_V2G_Message*>(out.root);
  EXPECT_EQ(m->Body.BodyElement.elementId, Exi_ISO_SessionStopReq_ElementId);
  EXPECT_EQ(m->Body.BodyElement.SessionStopReq.ChargingSession, Exi_ISO_chargingSessionType_Pause);
}

TEST(QRXEXIAdapter, WriteIntoATooSmallBufferFails) {
  Exi_SAP_supportedAppProtocolRes res{};
  res.ResponseCode = Exi_SAP_responseCodeType_OK_SuccessfulNegotiation;
  QRXEXIWriter writer;
  QRXExiElement e{Exi_SAP_supportedAppProtocolRes_ElementId, &res, 0};
  uint8_t buf[1];
  // Starts nonzero, so the 0 expected below proves that Write resets the length on failure.
  uint16_t length = 7;
  EXPECT_FALSE(writer.Write(e, buf, sizeof(buf), length, kV2GVersionNone));
  EXPECT_TRUE(writer.error() == EXI_PARSER_ENCODING || writer.error() == EXI_PARSER_FINALIZATION);
  EXPECT_EQ(length, 0);
  // The same element fits into 16 bytes, which ties the failure above to the buffer size and not
  // to the message.
  uint8_t big[16];
  QRXEXIWriter ok;
  EXPECT_TRUE(ok.Write(e, big, sizeof(big), length, kV2GVersionNone));
  EXPECT_GT(length, 0);
}

TEST(QRXEXIAdapter, UnknownRootIdFailsToEncode) {
  Exi_SAP_supportedAppProtocolRes res{};
  QRXEXIWriter writer;
  QRXExiElement e{QRXExiElement::kEmpty, &res, 0};
  uint8_t buf[64];
  uint16_t length;
  EXPECT_FALSE(writer.Write(e, buf, sizeof(buf), length, kV2GVersionNone));
  EXPECT_EQ(writer.error(), EXI_PARSER_ENCODING);
}

TEST(QRXEXIAdapter, ErrorTexts) {
  EXPECT_STREQ(ParserErrorToString(1), "Type conversion error");
  // Codes without a text, such as 2 and 99, must give an empty string; a null pointer would fail
  // EXPECT_STREQ.
  EXPECT_STREQ(ParserErrorToString(2), "");
  EXPECT_STREQ(ParserErrorToString(0), "");
  EXPECT_STREQ(ParserErrorToString(3), "Error during message encoding");
  EXPECT_STREQ(ParserErrorToString(4), "Error during message decoding");
  EXPECT_STREQ(ParserErrorToString(5), "Error during stream finalization");
  EXPECT_STREQ(ParserErrorToString(6), "Unknown root element ID in workspace");
  EXPECT_STREQ(ParserErrorToString(7), "Error while initializing workspace");
  EXPECT_STREQ(ParserErrorToString(8), "Error schema is unknown or not set");
  EXPECT_STREQ(ParserErrorToString(99), "");
}

}  // namespace
