// ISO 15118-2:2013 DC sessions on a real entity: external payment, Plug & Charge with a
// contract chain from a throw-away PKI and signatures made by the vehicle, metering receipts,
// renegotiation, pause and resume.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "security/support/TestPki.hpp"
#include "tests/vehiclestack_v2g/ChargerHost.hpp"
#include "vehiclestack/XmlSecurity.hpp"

namespace vstest {
namespace {

// Drives ISO 15118-2 DC sessions from the vehicle's side and checks response codes, protocol
// states and what reaches the host. send() passes a request through the entity and files the code
// of the reply, which lastCode() then shows. With external payment a test goes from setup() over a
// bare AuthorizationReq to toCharging(); with a contract, paymentDetails() first fetches the
// challenge that authorize() signs and returns. Receipts depend in the same way on the meter data
// that currentDemand() kept. Tests switch the host's answers through its public fields, which must
// be set before the request they are meant for.
constexpr const char* kIso = "urn:iso:15118:2:2013:MsgDef";

// EVErrorCode is not set here; DcModeReadsAndStatusCodeNames expects such a status to read back as
// NO_ERROR.
void dcStatus(Exi_ISO_DC_EVStatusType& s, uint8_t soc) {
  s.EVReady = true;
  s.EVRESSSOC = soc;
}
void pv(Exi_ISO_PhysicalValueType& p, int16_t value, int8_t multiplier, Exi_ISO_unitSymbolType unit) {
  p.Value = value;
  p.Multiplier = multiplier;
  p.Unit = unit;
}
// The text is stored without a terminating zero and counts only through charactersLen, so a
// shorter text may leave old characters behind it. The caller has to keep t within the N
// characters of the field.
template <size_t N>
void text(Exi_String<N>& s, const std::string& t) {
  std::memcpy(s.characters, t.data(), t.size());
  s.charactersLen = static_cast<uint16_t>(t.size());
}

// Binary mode keeps the DER bytes as they are. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The contract certificate (DER) and its raw private key, from a throw-away PKI.
struct Contract {
  std::vector<uint8_t> certificate;
  // Holds the root: the leaf is issued by it directly, so the root fills the sub-certificate place
  // and the chain has two members.
  std::vector<uint8_t> subCertificate;
  VCryptoModule::Block privateKey;
};

// Built once, on first use, and shared by the tests of this program, since making a PKI and
// running openssl is slow. It needs the openssl command and a POSIX shell. The certificate sent in
// paymentDetails() and the key used by sign() come from the same leaf, without which no signature
// would verify.
const Contract& contract() {
  static Contract c = [] {
    static security::testing::TempDir dir;
    security::testing::TestPki pki(dir.path());
    const auto root = pki.makeCa({.commonName = "V2G Root"});
    const auto leaf = pki.makeLeaf({.commonName = "DEXYZC123456789"}, root);
    const auto der = [&](const std::filesystem::path& pem, const char* name) {
      const auto out = dir.path() / name;
      const std::string cmd = "openssl x509 -in '" + pem.string() + "' -outform DER -out '" + out.string() + "'";
      // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this lambda
      // returns the bytes.
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      return readFile(out);
    };
    Contract r;
    r.certificate = der(leaf.certFile, "leaf.der");
    r.subCertificate = der(root.certFile, "root.der");
    const auto key = dir.path() / "leaf.key.der";
    const std::string cmd = "openssl ec -in '" + leaf.keyFile.string() + "' -outform DER -out '" + key.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const auto keyDer = readFile(key);
    VCryptoModule crypto;
    r.privateKey = crypto.BERDecodePrivateKey(VCryptoModule::Block(keyDer.data(), keyDer.size()));
    return r;
  }();
  return c;
}

// Signs the body element (its Id "ID1") into the header, as the vehicle does.
void sign(Exi_ISO_V2G_Message& m, const VCryptoModule::Block& key) {
  // Working memory shared by all calls, so two signatures cannot be made at the same time.
  alignas(8) static uint8_t buffer[XMLSEC_SIGGEN_BUFFER_SIZE];
  XmlSecurity_SigGenWorkspaceType gen{};
  ASSERT_EQ(XmlSecurity_InitSigGenWorkspace(&gen, buffer, sizeof(buffer), 4, 1), 0);
  auto& body = m.Body.BodyElement;
  // Knows two body elements: whatever is not an AuthorizationReq is signed as a
  // MeteringReceiptReq. The body must be complete by now, as the reference holds a digest of it
  // and a later change makes the signature invalid.
  const void* element = body.elementId == Exi_ISO_AuthorizationReq_ElementId ? static_cast<const void*>(&body.AuthorizationReq)
                                                                              : static_cast<const void*>(&body.MeteringReceiptReq);
  ASSERT_EQ(XmlSecurity_AddExiReference(&gen, element, body.elementId, "ID1", 3, 2, 3), 0);
  ASSERT_EQ(XmlSecurity_GenerateSignature(&gen, key.data(), static_cast<uint16_t>(key.size())), 0);
  // Copied by value, so the message keeps its signature when the workspace goes and the buffer is
  // used again.
  m.Header.Signature = *gen.signature;
  m.Header.Signature_isUsed = true;
}

struct IsoSession : ::testing::Test, V2GBench {
  std::vector<std::pair<uint16_t, int>> codes;
  std::vector<uint8_t> genChallenge;
  // Kept from the last CurrentDemandRes that carried meter data; meteringReceipt() sends it back.
  Exi_ISO_MeterInfoType lastMeterInfo{};
  bool receiptAsked = false;

  // An unanswered request files nothing, so lastCode() then still shows the response before it.
  // Where silence is possible, check the returned pointer too.
  const Exi_ISO_V2G_Message* send(const sim::Bytes& request) {
    const Exi_ISO_V2G_Message* res = ev.isoResponse(exchange(request));
    if (!res) return nullptr;
    codes.emplace_back(res->Body.BodyElement.elementId,
                       *reinterpret_cast<const uint8_t*>(&res->Body.BodyElement.CableCheckRes.ResponseCode));
    return res;
  }
  int lastCode() const { return codes.empty() ? -1 : codes.back().second; }

  void handshake() {
    const auto* res = ev.handshakeResponse(exchange(ev.handshake({{kIso, 2, 0, 3, 1}})));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->ResponseCode, Exi_SAP_responseCodeType_OK_SuccessfulNegotiation);
  }

  // For a contract, host.offerContract must be set beforehand, because the host states its payment
  // options in the ServiceDiscovery indication, in the middle of this call.
  void setup(bool contractPayment) {
    handshake();
    ASSERT_TRUE(send(ev.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& m) {
      m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6;
      m.Body.BodyElement.SessionSetupReq.EVCCID.bytes[4] = 1;
    })));
    ASSERT_TRUE(send(ev.iso(Exi_ISO_ServiceDiscoveryReq_ElementId)));
    ASSERT_TRUE(send(ev.iso(Exi_ISO_PaymentServiceSelectionReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.PaymentServiceSelectionReq;
      r.SelectedPaymentOption = contractPayment ? Exi_ISO_paymentOptionType_Contract : Exi_ISO_paymentOptionType_ExternalPayment;
      r.SelectedServiceList.SelectedService.arrayLen = 1;
      r.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
    })));
    ASSERT_EQ(lastCode(), 0);
  }

  // Keeps the charger's challenge for authorize(). The response code is left to the caller, who
  // checks it with lastCode().
  void paymentDetails() {
    const Contract& c = contract();
    const auto* res = send(ev.iso(Exi_ISO_PaymentDetailsReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.PaymentDetailsReq;
      text(r.eMAID, "DEXYZC123456789");
      std::memcpy(r.ContractSignatureCertChain.Certificate.bytes, c.certificate.data(), c.certificate.size());
      r.ContractSignatureCertChain.Certificate.bytesLen = static_cast<uint16_t>(c.certificate.size());
      r.ContractSignatureCertChain.SubCertificates_isUsed = true;
      auto& sub = r.ContractSignatureCertChain.SubCertificates.Certificate;
      sub.arrayLen = 1;
      std::memcpy(sub.array[0].bytes, c.subCertificate.data(), c.subCertificate.size());
      sub.array[0].bytesLen = static_cast<uint16_t>(c.subCertificate.size());
    }));
    ASSERT_TRUE(res);
    const auto& g = res->Body.BodyElement.PaymentDetailsRes.GenChallenge;
    genChallenge.assign(g.bytes, g.bytes + g.bytesLen);
  }

  // One AuthorizationReq; `spoil` may change the message after signing.
  const Exi_ISO_V2G_Message* authorize(std::vector<uint8_t> challenge, bool signIt = true,
                                       const std::function<void(Exi_ISO_V2G_Message&)>& spoil = {}) {
    // The order matters: Id and challenge are filled in, then the body is signed, then spoiled. A
    // wrong challenge passed in is therefore signed correctly and can only fail the challenge
    // check, while a change made by spoil breaks the signature.
    return send(ev.iso(Exi_ISO_AuthorizationReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.AuthorizationReq;
      text(r.Id, "ID1");
      r.Id_isUsed = true;
      std::memcpy(r.GenChallenge.bytes, challenge.data(), challenge.size());
      r.GenChallenge.bytesLen = static_cast<uint16_t>(challenge.size());
      r.GenChallenge_isUsed = true;
      if (signIt) sign(m, contract().privateKey);
      if (spoil) spoil(m);
    }));
  }

  // Repeats the request while the charger answers Ongoing, at most five times. A Finished answer
  // must bring the schedules, as the vehicle picks one of them in powerDelivery().
  void chargeParameters() {
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 5);
      const auto* res = send(ev.iso(Exi_ISO_ChargeParameterDiscoveryReq_ElementId, [](auto& m) {
        auto& r = m.Body.BodyElement.ChargeParameterDiscoveryReq;
        r.RequestedEnergyTransferMode = Exi_ISO_EnergyTransferModeType_DC_extended;
        r.MaxEntriesSAScheduleTuple = 5;
        r.MaxEntriesSAScheduleTuple_isUsed = true;
        r.EVChargeParameter.elementId = Exi_ISO_DC_EVChargeParameter_ElementId;
        auto& p = r.EVChargeParameter.DC_EVChargeParameter;
        dcStatus(p.DC_EVStatus, 20);
        pv(p.EVMaximumCurrentLimit, 200, 0, Exi_ISO_unitSymbolType_A);
        pv(p.EVMaximumVoltageLimit, 450, 0, Exi_ISO_unitSymbolType_V);
        // 5000 with multiplier 1 is 50000 Wh, which would not fit in the 16-bit Value by itself.
        pv(p.EVEnergyRequest, 5000, 1, Exi_ISO_unitSymbolType_Wh);
        p.EVEnergyRequest_isUsed = true;
      }));
      ASSERT_TRUE(res);
      ASSERT_EQ(lastCode(), 0);
      if (res->Body.BodyElement.ChargeParameterDiscoveryRes.EVSEProcessing == Exi_ISO_EVSEProcessingType_Finished) {
        ASSERT_TRUE(res->Body.BodyElement.ChargeParameterDiscoveryRes.SASchedules_isUsed);
        return;
      }
    }
  }

  void toCharging() {
    chargeParameters();
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 5);
      const auto* res = send(ev.iso(Exi_ISO_CableCheckReq_ElementId, [](auto& m) { dcStatus(m.Body.BodyElement.CableCheckReq.DC_EVStatus, 20); }));
      ASSERT_TRUE(res);
      if (res->Body.BodyElement.CableCheckRes.EVSEProcessing == Exi_ISO_EVSEProcessingType_Finished) break;
    }
    for (int round = 0;; ++round) {
      // The host starts at 0 V and closes about 28 % of the gap per exchange, so it comes within
      // 10 V of 400 V after roughly a dozen rounds.
      ASSERT_LT(round, 60);
      const auto* res = send(ev.iso(Exi_ISO_PreChargeReq_ElementId, [](auto& m) {
        auto& r = m.Body.BodyElement.PreChargeReq;
        dcStatus(r.DC_EVStatus, 20);
        pv(r.EVTargetVoltage, 400, 0, Exi_ISO_unitSymbolType_V);
        pv(r.EVTargetCurrent, 1, 0, Exi_ISO_unitSymbolType_A);
      }));
      ASSERT_TRUE(res);
      const auto& v = res->Body.BodyElement.PreChargeRes.EVSEPresentVoltage;
      if (std::abs(v.Value * std::pow(10.0, v.Multiplier) - 400.0) < 10.0) break;
    }
    powerDelivery(Exi_ISO_chargeProgressType_Start);
    ASSERT_EQ(lastCode(), 0);
  }

  void powerDelivery(Exi_ISO_chargeProgressType progress) {
    send(ev.iso(Exi_ISO_PowerDeliveryReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.PowerDeliveryReq;
      r.ChargeProgress = progress;
      // Must match the tuple ID 1 under which the host adds its schedule in the
      // ChargeParameterDiscovery indication.
      r.SAScheduleTupleID = 1;
      r.EVPowerDeliveryParameter_isUsed = true;
      r.EVPowerDeliveryParameter.elementId = Exi_ISO_DC_EVPowerDeliveryParameter_ElementId;
      dcStatus(r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 20);
    }));
  }

  const Exi_ISO_V2G_Message* currentDemand(int16_t amps) {
    const auto* res = send(ev.iso(Exi_ISO_CurrentDemandReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.CurrentDemandReq;
      dcStatus(r.DC_EVStatus, 50);
      pv(r.EVTargetCurrent, amps, 0, Exi_ISO_unitSymbolType_A);
      pv(r.EVTargetVoltage, 410, 0, Exi_ISO_unitSymbolType_V);
    }));
    // The meter data survives a response without any, but receiptAsked follows the latest
    // response: it turns false when the field is absent as well as when it is false.
    if (res) {
      const auto& cd = res->Body.BodyElement.CurrentDemandRes;
      if (cd.MeterInfo_isUsed) lastMeterInfo = cd.MeterInfo;
      receiptAsked = cd.ReceiptRequired_isUsed && cd.ReceiptRequired;
    }
    return res;
  }

  // The change is applied before signing, unlike spoil in authorize(). The signature stays valid,
  // so a refusal can only come from the check of the receipt's content.
  void meteringReceipt(const std::function<void(Exi_ISO_MeteringReceiptReqType&)>& change = {}) {
    send(ev.iso(Exi_ISO_MeteringReceiptReq_ElementId, [&](auto& m) {
      auto& r = m.Body.BodyElement.MeteringReceiptReq;
      text(r.Id, "ID1");
      r.Id_isUsed = true;
      r.SessionID = m.Header.SessionID;
      r.SAScheduleTupleID = 1;
      r.SAScheduleTupleID_isUsed = true;
      r.MeterInfo = lastMeterInfo;
      if (change) change(r);
      sign(m, contract().privateKey);
    }));
  }

  void stopAndEnd(Exi_ISO_chargingSessionType kind = Exi_ISO_chargingSessionType_Terminate) {
    powerDelivery(Exi_ISO_chargeProgressType_Stop);
    ASSERT_EQ(lastCode(), 0);
    ASSERT_TRUE(send(ev.iso(Exi_ISO_WeldingDetectionReq_ElementId, [](auto& m) { dcStatus(m.Body.BodyElement.WeldingDetectionReq.DC_EVStatus, 80); })));
    ASSERT_TRUE(send(ev.iso(Exi_ISO_SessionStopReq_ElementId, [&](auto& m) { m.Body.BodyElement.SessionStopReq.ChargingSession = kind; })));
    ASSERT_EQ(lastCode(), 0);
  }

  // Stops with the 16-byte challenge in hand; the AuthorizationReq itself is left to the test.
  void plugAndChargeUntilAuthorized() {
    host.offerContract = true;
    setup(true);
    paymentDetails();
    ASSERT_EQ(lastCode(), 0);
    ASSERT_EQ(genChallenge.size(), 16u);
  }
};

TEST_F(IsoSession, ExternalPaymentFromHandshakeToSessionStopWithOneHundredCycles) {
  setup(false);
  ASSERT_TRUE(send(ev.iso(Exi_ISO_AuthorizationReq_ElementId)));
  EXPECT_EQ(lastCode(), 0);
  toCharging();
  // The 5000 with multiplier 1 sent in chargeParameters() has to arrive scaled.
  EXPECT_EQ(entity.GetProtocol()->GetEnergyToBeDelivered().value, 50000.0) << "EVEnergyRequest stored";
  EXPECT_EQ(entity.GetProtocol()->GetMaxEntriesSAScheduleTuple(), 5);
  for (int i = 0; i < 100; ++i) {
    const auto* res = currentDemand(static_cast<int16_t>(std::min(i * 3, 150)));
    ASSERT_TRUE(res);
    ASSERT_EQ(lastCode(), 0) << i;
    EXPECT_EQ(std::string(res->Body.BodyElement.CurrentDemandRes.EVSEID.characters,
                          res->Body.BodyElement.CurrentDemandRes.EVSEID.charactersLen),
              "DE*ZPD*E1234");
  }
  stopAndEnd();
  const std::vector<std::pair<uint16_t, int>> head = {
      {Exi_ISO_SessionSetupRes_ElementId, 1}, {Exi_ISO_ServiceDiscoveryRes_ElementId, 0},
      {Exi_ISO_PaymentServiceSelectionRes_ElementId, 0}, {Exi_ISO_AuthorizationRes_ElementId, 0}};
  EXPECT_EQ((std::vector<std::pair<uint16_t, int>>(codes.begin(), codes.begin() + 4)), head);
  EXPECT_EQ(host.count("IndCurrentDemand"), 100u);
  EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
  EXPECT_EQ(entity.GetProtocol()->GetState(), 0);
}

TEST_F(IsoSession, PlugAndChargeAuthorizesAndTheSignedReceiptIsAccepted) {
  plugAndChargeUntilAuthorized();
  EXPECT_EQ(host.named("IndPaymentDetails").at(0).data, (ByteString{'D', 'E', 'X', 'Y', 'Z', 'C', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  ASSERT_EQ(host.certificateChain.size(), 2u);
  EXPECT_EQ(host.certificateChain[0], std::string(contract().certificate.begin(), contract().certificate.end()));
  // The first request waits for the verdict (Ongoing); the repeated one is answered.
  host.verdictAfter = 1;
  // verdictAfter counts down per indication: at 1 the host reports nothing and the answer is
  // Ongoing, although the host itself has set its processing to finished. At 0, in the second
  // request, the verdict comes and the answer turns Finished.
  const auto* first = authorize(genChallenge);
  ASSERT_TRUE(first);
  EXPECT_EQ(lastCode(), 0);
  EXPECT_EQ(first->Body.BodyElement.AuthorizationRes.EVSEProcessing, Exi_ISO_EVSEProcessingType_Ongoing);
  const auto* second = authorize(genChallenge);
  ASSERT_TRUE(second);
  EXPECT_EQ(lastCode(), 0);
  EXPECT_EQ(second->Body.BodyElement.AuthorizationRes.EVSEProcessing, Exi_ISO_EVSEProcessingType_Finished);
  // The host read the challenge inside the indication; it must be the one the vehicle got in
  // PaymentDetailsRes.
  EXPECT_EQ(host.challenge, genChallenge);

  host.meterReading = 1234;
  host.receiptRequired = true;
  toCharging();
  currentDemand(50);
  ASSERT_TRUE(receiptAsked);
  // With receiptEvery at 1 each CurrentDemand asks for a receipt. The state is 8 until the receipt
  // is accepted and 15 afterwards.
  ASSERT_EQ(entity.GetProtocol()->GetState(), 8);
  meteringReceipt();
  EXPECT_EQ(lastCode(), 0);
  EXPECT_EQ(entity.GetProtocol()->GetState(), 15);
  // Otherwise the next CurrentDemand would ask for another receipt, and the PowerDelivery in
  // stopAndEnd() would arrive in place of it.
  host.receiptRequired = false;
  currentDemand(50);
  stopAndEnd();
}

// Each case breaks one thing and leaves the rest right. A foreign challenge gives code 14; a body
// changed after signing and a false verdict from the host both give 11, the latter with a correct
// signature and challenge.
TEST_F(IsoSession, AuthorizationFailures) {
  struct Case {
    const char* name;
    bool otherChallenge;
    bool verdict;
    bool changeBody;
    int code;
  } cases[] = {
      {"another GenChallenge", true, true, false, 14},
      {"body changed after signing", false, true, true, 11},
      {"the host's verdict false", false, false, false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends the connection and starts again.
    host.clear();
    codes.clear();
    entity.QRX_StopSession(0, false);
    plugAndChargeUntilAuthorized();
    host.verdict = c.verdict;
    // Has to be set again for each case: the indication counts it down to -1, and from there it
    // would never equal 0, so no verdict would be reported.
    host.verdictAfter = 0;
    std::vector<uint8_t> challenge = genChallenge;
    // Flips all bits of the first byte, so the challenge differs whatever the charger drew.
    if (c.otherChallenge) challenge[0] ^= 0xFF;
    authorize(challenge, true, [&](Exi_ISO_V2G_Message& m) {
      if (c.changeBody) m.Body.BodyElement.AuthorizationReq.Id.characters[0] = 'J';
    });
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_NE(entity.GetProtocol()->GetState(), 7) << "not authorized";
    // Makes the next case set up a new session instead of offering the old ID.
    ev.sessionId = 0;
  }
}

// The changes act on the copy inside the request, not on lastMeterInfo. With a reading of 777 the
// first case sends 778 and is refused with 20, and the retry sends 777 again. For the exact case
// the null function is skipped in meteringReceipt().
TEST_F(IsoSession, ReceiptChecksNeedTheExactReadingAndMeterId) {
  struct Case {
    const char* name;
    std::function<void(Exi_ISO_MeteringReceiptReqType&)> change;
    int code;
  } cases[] = {
      {"another reading", [](auto& r) { r.MeterInfo.MeterReading += 1; }, 20},
      {"empty MeterID", [](auto& r) { r.MeterInfo.MeterID.charactersLen = 0; }, 20},
      {"longer MeterID", [](auto& r) { text(r.MeterInfo.MeterID, "QrxMeterX"); }, 20},
      {"a prefix of the MeterID", [](auto& r) { text(r.MeterInfo.MeterID, "Qrx"); }, 20},
      {"exact", nullptr, 0},
  };
  plugAndChargeUntilAuthorized();
  authorize(genChallenge);
  ASSERT_EQ(lastCode(), 0);
  host.meterReading = 777;
  host.receiptRequired = true;
  toCharging();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currentDemand(20);
    ASSERT_EQ(entity.GetProtocol()->GetState(), 8);
    meteringReceipt(c.change);
    EXPECT_EQ(lastCode(), c.code);
    // A FAILED code keeps the state: the vehicle may send its receipt again.
    EXPECT_EQ(entity.GetProtocol()->GetState(), c.code ? 8 : 15);
    // Clears the pending receipt, so that the next case can start with a CurrentDemand in state 15
    // again.
    if (c.code) {
      meteringReceipt();
      EXPECT_EQ(lastCode(), 0);
    }
  }
}

TEST_F(IsoSession, ACertificateInstallationRequestGoesToTheHostAsIs) {
  host.offerContract = true;
  setup(true);
  const sim::Bytes request = ev.iso(Exi_ISO_CertificateInstallationReq_ElementId, [](auto& m) {
    auto& r = m.Body.BodyElement.CertificateInstallationReq;
    text(r.Id, "ID1");
    r.OEMProvisioningCert.bytesLen = 3;
    r.ListOfRootCertificateIDs.RootCertificateID.arrayLen = 1;
    text(r.ListOfRootCertificateIDs.RootCertificateID.array[0].X509IssuerName, "CN=Root");
    r.ListOfRootCertificateIDs.RootCertificateID.array[0].X509SerialNumber.bytesLen = 1;
    r.ListOfRootCertificateIDs.RootCertificateID.array[0].X509SerialNumber.bytes[0] = 7;
  });
  // exchange() and not send(), since no reply is expected. The host must get the EXI part alone,
  // which is the request without its 8-byte V2GTP header.
  const size_t before = host.stream.size();
  exchange(request);
  EXPECT_EQ(host.stream.size(), before) << "the stack does not answer it";
  ASSERT_EQ(host.count("IndCertificateInstallation"), 1u);
  EXPECT_EQ(host.named("IndCertificateInstallation")[0].data, ByteString(request.begin() + 8, request.end()));
  EXPECT_EQ(entity.GetProtocol()->GetState(), 6);
  // The host's answer leaves framed as it is; then PaymentDetails goes on in state 6.
  const uint8_t answer[3] = {0x80, 0x01, 0x02};
  EXPECT_TRUE(entity.SendCertificateResMsg(answer, 3));
  // The header is version 0x01, its inverse 0xFE, payload type 0x8001 and the length 3 as four
  // bytes, high byte first. The host's three bytes follow unchanged.
  EXPECT_EQ(host.stream.back(), (sim::Bytes{0x01, 0xFE, 0x80, 0x01, 0, 0, 0, 3, 0x80, 0x01, 0x02}));
  paymentDetails();
  EXPECT_EQ(lastCode(), 0);
  EXPECT_EQ(entity.GetProtocol()->GetState(), 17);
}

TEST_F(IsoSession, RenegotiationReturnsToChargeParameterDiscovery) {
  setup(false);
  send(ev.iso(Exi_ISO_AuthorizationReq_ElementId));
  toCharging();
  currentDemand(10);
  powerDelivery(Exi_ISO_chargeProgressType_Renegotiate);
  EXPECT_EQ(lastCode(), 0);
  EXPECT_EQ(entity.GetProtocol()->GetState(), 7);
  EXPECT_TRUE(entity.GetProtocol()->GetPMaxSchedules().empty()) << "fresh schedules for the new phase";
  // Lets the host finish in the first round. The old schedules are gone, so it has to add one
  // again before PowerDelivery could go on.
  host.cpdRounds = 0;
  chargeParameters();
  EXPECT_EQ(entity.GetProtocol()->GetState(), 13);
}

TEST_F(IsoSession, PauseAndResumeWithTheOldSessionId) {
  setup(false);
  const uint64_t first = ev.sessionId;
  send(ev.iso(Exi_ISO_AuthorizationReq_ElementId));
  toCharging();
  currentDemand(10);
  stopAndEnd(Exi_ISO_chargingSessionType_Pause);
  // The new handshake leaves ev.sessionId alone, so the next SessionSetupReq can carry the paused
  // session's ID.
  handshake();
  send(ev.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& m) { m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6; }));
  EXPECT_EQ(lastCode(), 2) << "OK_OldSessionJoined";
  EXPECT_EQ(ev.sessionId, first);
}

}  // namespace
}  // namespace vstest

namespace vstest {
namespace {

TEST_F(IsoSession, AnAttachedSignatureGoesWithTheNextResponseOnly) {
  // The host's signature as an EXI fragment of the Signature element.
  Exi_ISO_V2G_Message m{};
  m.Body.BodyElement.elementId = Exi_ISO_AuthorizationReq_ElementId;
  text(m.Body.BodyElement.AuthorizationReq.Id, "ID1");
  m.Body.BodyElement.AuthorizationReq.Id_isUsed = true;
  sign(m, contract().privateKey);
  std::vector<uint8_t> fragment(4096);
  Exi_EncodeWorkspaceType ws{};
  // The steps depend on each other: the workspace is set up, then told which root element to
  // encode, then finalized. Only after that does bytesWritten give the length to which the
  // fragment is cut.
  ASSERT_EQ(Exi_InitEncodeWorkspace(&ws, &m.Header.Signature, fragment.data(), static_cast<uint16_t>(fragment.size()), 0), 0);
  ws.rootElementId = Exi_XMLSIG_Signature_ElementId;
  ASSERT_EQ(Exi_EncodeFragment(&ws, 1), 0);
  ASSERT_EQ(Exi_FinalizeExiStream(&ws), 0);
  fragment.resize(ws.bytesWritten);

  handshake();
  host.during = [&](const char* name) {
    if (std::string(name) == "IndSessionSetup") {
      uint8_t junk[3] = {1, 2, 3};
      // A fragment that does not decode is refused, and the refusal must not stop the good one
      // after it from being attached.
      EXPECT_FALSE(entity.QRX_AddSignatureToMessage(junk, 3));
      EXPECT_TRUE(entity.QRX_AddSignatureToMessage(fragment.data(), static_cast<uint16_t>(fragment.size())));
    }
  };
  const auto* setupRes = send(ev.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& r) { r.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6; }));
  ASSERT_TRUE(setupRes);
  ASSERT_TRUE(setupRes->Header.Signature_isUsed);
  EXPECT_EQ(std::memcmp(setupRes->Header.Signature.SignatureValue.CONTENT.bytes, m.Header.Signature.SignatureValue.CONTENT.bytes,
                        m.Header.Signature.SignatureValue.CONTENT.bytesLen),
            0);
  host.during = nullptr;
  const auto* next = send(ev.iso(Exi_ISO_ServiceDiscoveryReq_ElementId));
  ASSERT_TRUE(next);
  // The hook is off and nothing was attached for this response; a signature here would be left
  // over from the one before.
  EXPECT_FALSE(next->Header.Signature_isUsed);
}

TEST_F(IsoSession, RequestFieldsOfTheRequestBeingIndicated) {
  setup(false);
  send(ev.iso(Exi_ISO_AuthorizationReq_ElementId));
  std::vector<double> maxPower;
  // Reads the limit while each request is being handled. PreCharge gives the 0.0 at the front; the
  // one CurrentDemand, sent last and with 5000 times ten watts, gives the 50000.0 at the back.
  host.during = [&](const char* name) {
    if (std::string(name) == "IndPreCharge" || std::string(name) == "IndCurrentDemand")
      maxPower.push_back(entity.QRX_GetEVMaxPower(0));
  };
  toCharging();
  send(ev.iso(Exi_ISO_CurrentDemandReq_ElementId, [](auto& m) {
    auto& r = m.Body.BodyElement.CurrentDemandReq;
    r.EVMaximumPowerLimit_isUsed = true;
    pv(r.EVMaximumPowerLimit, 5000, 1, Exi_ISO_unitSymbolType_W);
  }));
  ASSERT_GE(maxPower.size(), 2u);
  EXPECT_EQ(maxPower.front(), 0.0) << "not in state 9";
  EXPECT_EQ(maxPower.back(), 50000.0);
}

}  // namespace
}  // namespace vstest

namespace vstest {
namespace {

TEST_F(IsoSession, DcModeReadsAndStatusCodeNames) {
  setup(false);
  send(ev.iso(Exi_ISO_AuthorizationReq_ElementId));
  std::vector<std::string> seen;
  // The hook runs after the host's own answers but before the response goes out, so the getters
  // see the request being handled and the setters still act on its response.
  host.during = [&](const char* name) {
    const std::string n = name;
    if (n == "IndChargeParameterDiscoveryDC") {
      char mode[32] = {};
      EXPECT_EQ(entity.QRX_GetChargingMode(0, mode), 1);
      EXPECT_STREQ(mode, "DC_extended");
      EXPECT_EQ(entity.QRX_GetEVMaxVoltage(0), 450.0);
      EXPECT_EQ(entity.QRX_GetFullSOC(0), -1) << "FullSOC absent";
      EXPECT_EQ(entity.QRX_GetMaxEntriesSaScheduleTuple(0), 5);
      char error[40] = {};
      EXPECT_EQ(entity.QRX_GetEVErrorCode(0, error), 0);
      EXPECT_STREQ(error, "NO_ERROR");
      seen.push_back(n);
    } else if (n == "IndCableCheck") {
      EXPECT_TRUE(entity.QRX_SetEVSEPresentVoltage(0, 0.0, true)) << "DC mode";
      EXPECT_TRUE(entity.QRX_SetDCStatusCode(0, "EVSE_IsolationMonitoringActive", true));
      char code[40] = {};
      EXPECT_TRUE(entity.GetParameter(0, code, DCEVSEStatusCode, -1));
      EXPECT_STREQ(code, "EVSE_Precharge") << "the reading table is one row off";
      // Puts back the code the host gave at session setup, so the response does not leave with the
      // test's value.
      entity.QRX_SetDCStatusCode(0, "EVSE_Ready", true);
      // Starts at 7 so that the check below can tell a written -1 from an untouched variable,
      // although the call returns false.
      int32_t mode = 7;
      EXPECT_FALSE(entity.GetParameter<int32_t>(0, &mode, ChargingMode, -1));
      EXPECT_EQ(mode, -1) << "-1 left outside ChargeParameterDiscoveryReq";
      seen.push_back(n);
    }
  };
  toCharging();
  EXPECT_EQ(seen.size(), 4u) << "charge parameters and cable check: one round Ongoing, one Finished each";
}

}  // namespace
}  // namespace vstest
