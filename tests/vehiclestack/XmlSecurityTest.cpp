// Signatures made by the generation half validate; each failure gives its code.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vehiclestack/VCryptoModule.hpp"
#include "vehiclestack/XmlSecurity.hpp"

namespace {

// The buffered request the dereference callback looks into (ISO, selector 3).
struct Request {
  Exi_ISO_V2G_Message msg{};
  // Borrowed pointer into the fixture's pub_. Null makes publicKey() return 1, which the validator
  // turns into code 36 in FailureCodes.
  const uint8_t* key = nullptr;
  uint16_t keyLength = 0;
  bool reenter = false;  // the dereference starts a second validation
  // Starts at a value no test expects, so the 3 checked in the busy test proves that the nested
  // call really ran.
  uint8_t reentered = 0xFF;
};

uint8_t dereference(void* user, const void*& element, uint16_t& id, uint16_t& selector, const char* uri,
                    uint16_t length);
uint8_t publicKey(void* user, const uint8_t*& key, uint16_t& keyLength, uint8_t);

// Resolves a reference URI against the single body element held in the Request that user points
// to. Returns 0 with element, id and selector set, or 1 when the body is of another type, carries
// no Id, or has an Id the URI does not name.
uint8_t dereference(void* user, const void*& element, uint16_t& id, uint16_t& selector, const char* uri,
                    uint16_t length) {
  auto* r = static_cast<Request*>(user);
  if (r->reenter) {
    // Cleared before the nested call, so that a nested validation which did get as far as this
    // callback could not recurse without end.
    r->reenter = false;
    // The nested call has a workspace of its own, so a busy answer cannot come from reusing the
    // outer one.
    XmlSecurity_SigValWorkspaceType ws;
    XmlSecurity_InitSigValWorkspace(&ws, r, dereference, publicKey, 0, 0);
    r->reentered = XmlSecurity_ValidateExiSignature(&ws, &r->msg.Header.Signature);
  }
  auto& body = r->msg.Body.BodyElement;
  const Exi_String<64>* bodyId = nullptr;
  if (body.elementId == Exi_ISO_AuthorizationReq_ElementId && body.AuthorizationReq.Id_isUsed) {
    bodyId = &body.AuthorizationReq.Id;
    // Written before the URI is compared, so element means something to the caller only together
    // with return value 0.
    element = &body.AuthorizationReq;
  } else if (body.elementId == Exi_ISO_MeteringReceiptReq_ElementId && body.MeteringReceiptReq.Id_isUsed) {
    bodyId = &body.MeteringReceiptReq.Id;
    element = &body.MeteringReceiptReq;
  }
  // The order of the tests matters: bodyId is checked before it is read, and length before uri[0]
  // and the subtraction. With Id "ID1", the URI "#ID1" has length 4, 4 - 1 equals charactersLen 3,
  // and memcmp compares the three characters after '#'. "#ID2" passes the length test and fails in
  // memcmp.
  if (!bodyId || length < 1 || uri[0] != '#' || length - 1u != bodyId->charactersLen ||
      std::memcmp(uri + 1, bodyId->characters, bodyId->charactersLen) != 0)
    return 1;
  id = body.elementId;
  // The same selector value the wire test gives the decoder as schemaSelector.
  selector = 3;
  return 0;
}

uint8_t publicKey(void* user, const uint8_t*& key, uint16_t& keyLength, uint8_t) {
  auto* r = static_cast<Request*>(user);
  if (!r->key) return 1;
  key = r->key;
  keyLength = r->keyLength;
  return 0;
}

// Copies the characters without a terminator; charactersLen alone marks the end, and bytes of a
// longer earlier value stay behind it. The caller must pass a text that fits the array, since N is
// not compared with the size. The Id_isUsed or URI_isUsed flag beside an optional string is left
// to the caller.
template <std::size_t N>
void set(Exi_String<N>& s, const std::string& v) {
  std::memcpy(s.characters, v.data(), v.size());
  s.charactersLen = static_cast<uint16_t>(v.size());
}

// Gives each test a key pair and an empty request. A test first fills the body with
// meteringReceipt() or authorization(), then calls sign(), then validate(). A change to the body
// after sign() makes the reference digest wrong, which FailureCodes uses on purpose.
class XmlSecurity : public ::testing::Test {
 protected:
  // Must be repeatable within one test: FailureCodes calls it again for each row, and it then
  // replaces both the keys and the request.
  void SetUp() override {
    XmlSecurity_InitMemory();
    XmlSecurity_Init(&XmlSecurity_Config);
    ASSERT_TRUE(crypto_.GenerateDHPair(priv_, pub_));
    req_ = std::make_unique<Request>();
    req_->msg.Header.SessionID.bytesLen = 8;
    req_->msg.Body.BodyElement_isUsed = true;
    // Points into pub_, which lives as long as the fixture; a later SetUp() refills pub_ and sets
    // the pointer again in the new request.
    req_->key = pub_.data();
    req_->keyLength = 65;
  }

  // The Id has to be "ID1", because sign() passes that literal as the reference and dereference()
  // compares it with the body.
  void meteringReceipt() {
    auto& body = req_->msg.Body.BodyElement;
    body.elementId = Exi_ISO_MeteringReceiptReq_ElementId;
    auto& m = body.MeteringReceiptReq;
    set(m.Id, "ID1");
    m.Id_isUsed = true;
    m.SessionID.bytesLen = 8;
    set(m.MeterInfo.MeterID, "METER-1");
    m.MeterInfo.MeterReading = 123456;
    m.MeterInfo.MeterReading_isUsed = true;
  }

  void authorization() {
    auto& body = req_->msg.Body.BodyElement;
    body.elementId = Exi_ISO_AuthorizationReq_ElementId;
    set(body.AuthorizationReq.Id, "ID1");
    body.AuthorizationReq.Id_isUsed = true;
    body.AuthorizationReq.GenChallenge.bytesLen = 16;
    body.AuthorizationReq.GenChallenge.bytes[0] = 0x42;
  }

  // Signs the body element with the generation half and puts the signature into the header.
  void sign(uint8_t kind = 4) {
    alignas(8) static uint8_t buffer[XMLSEC_SIGGEN_BUFFER_SIZE];
    XmlSecurity_SigGenWorkspaceType gen{};
    // A failing ASSERT in this helper returns from sign() only. The test goes on, and its next
    // validate() then works on a request without a new signature.
    ASSERT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), kind, 1), 0);
    const auto& body = req_->msg.Body.BodyElement;
    // The casts give both branches one type, as pointers to two unrelated structs have no common
    // type. An element id other than AuthorizationReq selects the metering receipt.
    const void* element = body.elementId == Exi_ISO_AuthorizationReq_ElementId
                              ? static_cast<const void*>(&body.AuthorizationReq)
                              : static_cast<const void*>(&body.MeteringReceiptReq);
    ASSERT_EQ(XmlSecurity_AddExiReference(&gen, element, body.elementId, "ID1", 3, 2, 3), 0);
    ASSERT_EQ(XmlSecurity_GenerateSignature(&gen, priv_.data(), 32), 0);
    // Copied into the request because gen is a local and the static buffer is used again by the
    // next sign().
    req_->msg.Header.Signature = *gen.signature;
    req_->msg.Header.Signature_isUsed = true;
  }

  // Sets up a new workspace on each call, so one test can validate repeatedly, before and after
  // changing the request. Returns the validator's code, 0 for a valid signature.
  uint8_t validate() {
    XmlSecurity_SigValWorkspaceType ws;
    XmlSecurity_InitSigValWorkspace(&ws, req_.get(), dereference, publicKey, 0, 0);
    return XmlSecurity_ValidateExiSignature(&ws, &req_->msg.Header.Signature);
  }

  VCryptoModule crypto_;
  VCryptoModule::Block priv_, pub_;
  std::unique_ptr<Request> req_;
};

TEST_F(XmlSecurity, SignedMeteringReceiptReqValidates) {
  meteringReceipt();
  sign();
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(XmlSecurity_State, 1);
}

TEST_F(XmlSecurity, SignedAuthorizationReqValidatesAfterTheWire) {
  authorization();
  sign();
  // through EXI and back, as the stack receives it
  std::vector<uint8_t> wire(15360);
  Exi_EncodeWorkspaceType enc;
  Exi_InitEncodeWorkspace(&enc, &req_->msg, wire.data(), static_cast<uint16_t>(wire.size()), 0);
  enc.rootElementId = Exi_ISO_V2G_Message_ElementId;
  ASSERT_EQ(Exi_Encode(&enc), 0);
  ASSERT_EQ(Exi_FinalizeExiStream(&enc), 0);
  alignas(8) static uint8_t storage[15360];
  Exi_DecodeWorkspaceType dec;
  // The length comes from bytesWritten after Exi_FinalizeExiStream, so the decoder sees the
  // finished stream and not the whole 15360-byte vector.
  Exi_InitDecodeWorkspace(&dec, wire.data(), storage, enc.bytesWritten, sizeof(storage), 0);
  dec.schemaSelector = 3;
  ASSERT_EQ(Exi_Decode(&dec), 0);
  // The decoded message lies at the start of storage and replaces the original, so validate()
  // digests the decoded element and checks the decoded signature.
  std::memcpy(&req_->msg, storage, sizeof(req_->msg));
  EXPECT_EQ(validate(), 0);
}

TEST_F(XmlSecurity, FailureCodes) {
  struct Case {
    const char* name;
    void (*spoil)(Request&);
    uint8_t expected;
  };
  // Each row spoils one thing in a request that has just validated. The codes tell the stages
  // apart: raising MeterReading from 123456 to 123457 breaks the digest and gives 32, while
  // flipping one bit of the signature value leaves the digest right and gives 33.
  const Case cases[] = {
      {"canonicalization other than Canonical EXI",
       [](Request& r) { set(r.msg.Header.Signature.SignedInfo.CanonicalizationMethod.Algorithm, "urn:other"); }, 4},
      {"reference URI naming another element",
       [](Request& r) { set(r.msg.Header.Signature.SignedInfo.Reference.array[0].URI, "#ID2"); }, 32},
      {"reference without URI", [](Request& r) { r.msg.Header.Signature.SignedInfo.Reference.array[0].URI_isUsed = false; }, 32},
      // A SignedInfo that signs only itself covers no element of the message.
      {"no reference at all", [](Request& r) { r.msg.Header.Signature.SignedInfo.Reference.arrayLen = 0; }, 16},
      {"digest value of 31 bytes",
       [](Request& r) { r.msg.Header.Signature.SignedInfo.Reference.array[0].DigestValue.bytesLen = 31; }, 32},
      {"digest method other than SHA-256",
       [](Request& r) { set(r.msg.Header.Signature.SignedInfo.Reference.array[0].DigestMethod.Algorithm, "urn:md5"); }, 32},
      {"two transforms",
       [](Request& r) {
         auto& t = r.msg.Header.Signature.SignedInfo.Reference.array[0].Transforms;
         t.Transform.array[0].XPath.arrayLen = 1;
       },
       32},
      {"one byte of the signed element changed",
       [](Request& r) { r.msg.Body.BodyElement.MeteringReceiptReq.MeterInfo.MeterReading += 1; }, 32},
      {"signature method other than ECDSA-SHA256",
       [](Request& r) { set(r.msg.Header.Signature.SignedInfo.SignatureMethod.Algorithm, "urn:rsa"); }, 4},
      {"no contract key stored", [](Request& r) { r.key = nullptr; }, 36},
      {"signature value changed",
       [](Request& r) { r.msg.Header.Signature.SignatureValue.CONTENT.bytes[5] ^= 1; }, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    meteringReceipt();
    sign();
    // Proves the request was good before the change, so the code below is due to the change.
    // ASSERT ends the whole loop here, whereas the EXPECT below lets the remaining rows run.
    ASSERT_EQ(validate(), 0);
    c.spoil(*req_);
    EXPECT_EQ(validate(), c.expected);
  }
}

TEST_F(XmlSecurity, ASecondValidationWhileOneRunsIsBusy) {
  meteringReceipt();
  sign();
  req_->reenter = true;
  // The outer validation still succeeds, so the refused inner one did not disturb it.
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(req_->reentered, 3);
  EXPECT_EQ(validate(), 0);  // the flag is cleared again
}

TEST_F(XmlSecurity, KindThreeSignsTheDigestOfSignedInfo) {
  meteringReceipt();
  sign(3);
  // The verifier hashes the SignedInfo fragment itself, so a kind 3 signature does not verify.
  EXPECT_EQ(validate(), 33);
}

TEST_F(XmlSecurity, GenerationErrors) {
  alignas(8) static uint8_t buffer[XMLSEC_SIGGEN_BUFFER_SIZE];
  XmlSecurity_SigGenWorkspaceType gen{};
  EXPECT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, 459, 4, 1), 2);
  EXPECT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), 5, 1), 4);
  EXPECT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), 4, 0), 4);
  // The refused init calls leave gen unusable, hence 4. After the good init below, the same call
  // gives 16, as validation does for a signature without references.
  EXPECT_EQ(XmlSecurity_GenerateSignature(&gen, priv_.data(), 32), 4);  // not ready
  ASSERT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), 4, 1), 0);
  EXPECT_EQ(XmlSecurity_GenerateSignature(&gen, priv_.data(), 32), 16);
  meteringReceipt();
  const void* element = &req_->msg.Body.BodyElement.MeteringReceiptReq;
  EXPECT_EQ(XmlSecurity_AddExiReference(&gen, element, Exi_ISO_MeteringReceiptReq_ElementId, "ID3456789AB", 11, 2, 3), 19);
  EXPECT_EQ(XmlSecurity_AddExiReference(&gen, element, Exi_ISO_MeteringReceiptReq_ElementId, "ID1", 3, 1, 3), 4);
  EXPECT_EQ(XmlSecurity_AddExiReference(&gen, element, 762, "ID1", 3, 2, 3), 5);
  // Refused references take no slot: after the three failures above, four still fit, and the fifth
  // gives 2, the code of a too small buffer.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(XmlSecurity_AddExiReference(&gen, element, Exi_ISO_MeteringReceiptReq_ElementId, "ID1", 3, 2, 3), 0);
  EXPECT_EQ(XmlSecurity_AddExiReference(&gen, element, Exi_ISO_MeteringReceiptReq_ElementId, "ID1", 3, 2, 3), 2);
  // A wrong key length is refused without spoiling the workspace, as the next call with 32
  // succeeds.
  EXPECT_EQ(XmlSecurity_GenerateSignature(&gen, priv_.data(), 31), 18);
  EXPECT_EQ(XmlSecurity_GenerateSignature(&gen, priv_.data(), 32), 0);
}

}  // namespace
