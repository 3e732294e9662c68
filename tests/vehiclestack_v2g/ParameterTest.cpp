// The numbered parameters read and set from inside the indications, as the host does.

#include <gtest/gtest.h>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

constexpr const char* kDin = "urn:din:70121:2012:MsgDef";
constexpr const char* kIso = "urn:iso:15118:2:2013:MsgDef";

struct HostParameters : ::testing::Test, V2GBench {
  std::function<void()> pendingCheck;
  VQRXProtocolEVSE& proto() { return *entity.GetProtocol(); }
  // Runs `check` inside the indication `name` of the next request.
  void during(const char* name, std::function<void()> check) {
    pendingCheck = std::move(check);
    host.during = [name, this](const char* n) {
      if (std::string(n) != name || !pendingCheck) return;
      auto run = std::move(pendingCheck);
      pendingCheck = nullptr;
      run();
    };
  }
  bool lastLineIs(const std::string& text) const { return !host.lines.empty() && host.lines.back().second == text; }
};

TEST(ParametersHandshake, EntriesByIndex) {
  struct Reader : ChargerHost {
    std::vector<int32_t> majors;
    std::string first, second, third;
    void IndSupportedAppProtocol(int32_t n) override {
      ChargerHost::IndSupportedAppProtocol(n);
      for (int32_t i : {-1, 0, 1, 3}) majors.push_back(entity->QRX_GetSupportedAppProtocolReqVersionNrMajor(0, i));
      char text[128];
      if (entity->QRX_GetSupportedAppProtocolReqNamespace(0, 0, text)) first = text;
      if (entity->QRX_GetSupportedAppProtocolReqNamespace(0, 1, text)) second = text;
      text[0] = 'x';
      EXPECT_FALSE(entity->QRX_GetSupportedAppProtocolReqNamespace(0, 3, text));
      third = text;
    }
  } host;
  VV2GTPEntity e(&host, 10, "fe80::1", EvseIdType{"1", "1"}, ByteString(6, 0));
  host.entity = &e;
  sim::EvMessages ev;
  const sim::Bytes f = ev.handshake({{kIso, 2, 0, 1, 1}, {kDin, 3, 1, 9, 2}});
  VV2GRawMessage m;
  std::memcpy(m.data, f.data(), f.size());
  m.length = static_cast<uint32_t>(f.size());
  e.Receive(&m, TCP);
  EXPECT_EQ(host.majors, (std::vector<int32_t>{2, 2, 3, -1}));
  EXPECT_EQ(host.first, kIso);
  EXPECT_EQ(host.second, kDin);
  EXPECT_EQ(host.third, "");
}

TEST_F(HostParameters, SessionSetupAndServiceDiscoveryTexts) {
  exchange(ev.handshake({{kIso, 2, 0, 1, 1}}));
  during("IndSessionSetup", [&] {
    char text[32] = {};
    EXPECT_TRUE(entity.QRX_GetSessionSetupReqEVID(0, text));
    EXPECT_STREQ(text, "256");
    // The response code by name, case-insensitively; unknown names are reported.
    EXPECT_TRUE(entity.QRX_SetResponseCode(0, "failed_sequenceerror", true));
    EXPECT_EQ(proto().GetResponseCodeOverride(), 5);
    EXPECT_FALSE(entity.QRX_SetResponseCode(0, "FAILED_Nonsense", true));
    EXPECT_TRUE(lastLineIs("Invalid enum value \"FAILED_Nonsense\" for enum \"ISO ResponseCode\", value not set!"));
    EXPECT_TRUE(entity.QRX_SetResponseCode(0, "OK_NewSessionEstablished", true));
    // Energy transfer modes: DC names allow, "delete" (exactly) clears.
    EXPECT_TRUE(entity.QRX_SetChargingMode(0, "dc_core", true));
    EXPECT_FALSE(entity.QRX_SetChargingMode(0, "DELETE", true));
    EXPECT_FALSE(entity.QRX_SetChargingMode(0, "AC_three_phase_core", true));
    EXPECT_TRUE(entity.QRX_SetChargingMode(0, "delete", true));
    EXPECT_TRUE(entity.QRX_SetChargingMode(0, "DC_extended", true));
    // Status code: null resets to EVSE_Ready, empty is an invalid name.
    EXPECT_TRUE(entity.QRX_ResetDCStatusCode(0));
    EXPECT_EQ(proto().GetEVSEStatus().statusCode, 1);
    EXPECT_FALSE(entity.QRX_SetDCStatusCode(0, "", true));
    EXPECT_TRUE(entity.QRX_SetIsolationStatus(0, "No_IMD", true));
    EXPECT_EQ(proto().GetEVSEStatus().isolationLevel, 4);
    // EVSEProcessing folding in ISO: 2 stays 2.
    EXPECT_TRUE(entity.QRX_SetEVSEProcessing(0, true, true, true));
    EXPECT_EQ(proto().GetEVSEProcessing(), 2);
    EXPECT_TRUE(entity.QRX_SetEVSEProcessing(0, false, true, true));
    EXPECT_EQ(proto().GetEVSEProcessing(), 0);
    EXPECT_TRUE(entity.QRX_SetEVSEProcessing(0, false, false, true));
    // ChargingSession only from SessionStopReq: -1 in the output and false.
    char cs[16] = "x";
    EXPECT_EQ(entity.QRX_GetChargingSession(0, cs), -1);
    EXPECT_STREQ(cs, "");
  });
  ev.isoResponse(exchange(ev.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& m) {
    m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6;
    m.Body.BodyElement.SessionSetupReq.EVCCID.bytes[4] = 1;
  })));
  during("IndServiceDiscovery", [&] {
    char scope[80] = "x";
    EXPECT_FALSE(entity.QRX_GetServiceDiscoveryReqServiceScope(0, scope)) << "\"Undefined\" reads as empty";
    EXPECT_STREQ(scope, "");
    char category[32] = {};
    EXPECT_TRUE(entity.QRX_GetServiceDiscoveryReqServiceType(0, category));
    EXPECT_STREQ(category, "Internet");
    EXPECT_TRUE(entity.QRX_SetServiceDiscoveryServiceScope(0, "scope", true));
    EXPECT_FALSE(entity.QRX_SetMeterID(0, "M1", true)) << "only in state 12";
    EXPECT_FALSE(entity.QRX_SetSupportedPaymentOptions(proto().GetSessionId() + 1, true, true));
    EXPECT_TRUE(entity.QRX_SetSupportedPaymentOptions(proto().GetSessionId(), true, true));
  });
  const auto* res = ev.isoResponse(exchange(ev.iso(Exi_ISO_ServiceDiscoveryReq_ElementId, [](auto& m) {
    auto& r = m.Body.BodyElement.ServiceDiscoveryReq;
    const char* undefined = "Undefined";
    std::memcpy(r.ServiceScope.characters, undefined, 9);
    r.ServiceScope.charactersLen = 9;
    r.ServiceScope_isUsed = true;
    r.ServiceCategory = Exi_ISO_serviceCategoryType_Internet;
    r.ServiceCategory_isUsed = true;
  })));
  ASSERT_TRUE(res);
  const auto& sd = res->Body.BodyElement.ServiceDiscoveryRes;
  ASSERT_EQ(sd.PaymentOptionList.PaymentOption.arrayLen, 2);
  EXPECT_EQ(sd.PaymentOptionList.PaymentOption.array[0], Exi_ISO_paymentOptionType_Contract);
  EXPECT_EQ(sd.ChargeService.SupportedEnergyTransferMode.EnergyTransferMode.arrayLen, 1);
  EXPECT_EQ(std::string(sd.ChargeService.ServiceScope.characters, sd.ChargeService.ServiceScope.charactersLen), "scope");
  // The certificate service is offered by default; InternetAccess is not.
  ASSERT_EQ(sd.ServiceList.Service.arrayLen, 1);
  EXPECT_EQ(sd.ServiceList.Service.array[0].ServiceID, 2);
}

TEST_F(HostParameters, DinNamesAndFolding) {
  exchange(ev.handshake({{kDin, 2, 0, 1, 1}}));
  during("IndSessionSetup", [&] {
    EXPECT_FALSE(entity.QRX_SetIsolationStatus(0, "No_IMD", true));
    EXPECT_TRUE(lastLineIs("Invalid enum value \"No_IMD\" for enum \"EVSEIsolationLevel\", value not set!"));
    EXPECT_TRUE(entity.QRX_SetEVSEProcessing(0, true, true, true));
    EXPECT_EQ(proto().GetEVSEProcessing(), 1) << "DIN knows no waiting for the customer";
    EXPECT_TRUE(entity.QRX_SetEVSEProcessing(0, false, false, true));
    EXPECT_TRUE(entity.QRX_SetChargingMode(0, "DC_extended", true));
    char text[16];
    EXPECT_EQ(entity.QRX_GetChargingSession(0, text), -1) << "ISO only";
    // Status block and status code read: not in DC mode yet.
    char block[10] = {};
    EXPECT_TRUE(entity.GetParameter(0, block, EVSEStatusBlock, -1));
    char code[32] = {};
    EXPECT_FALSE(entity.GetParameter(0, code, DCEVSEStatusCode, -1));
    EXPECT_STREQ(code, "N/A");
  });
  exchange(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  EXPECT_EQ(host.count("IndSessionSetup"), 1u);
}

TEST_F(HostParameters, ResponseCodeBeforeAnyMessageAndSessionIdBeforeSetup) {
  exchange(ev.handshake({{kDin, 2, 0, 1, 1}}));
  // After the handshake response the protocol holds no current message.
  EXPECT_FALSE(entity.SetParameter(0, ResponseCode, "OK", true));
  EXPECT_TRUE(lastLineIs("Invalid enum value \"OK\" for enum \"ResponseCode\", value not set!"));
  EXPECT_TRUE(entity.QRX_SetSessionId(0x1122334455667788ull)) << "state 3";
  EXPECT_EQ(entity.QRX_GetSessionId(), 0x1122334455667788ull);
  ev.dinResponse(exchange(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; })));
  EXPECT_EQ(ev.sessionId, 0x1122334455667788ull) << "the host's id wins";
  EXPECT_FALSE(entity.QRX_SetSessionId(1)) << "not after the session setup";
}

}  // namespace
}  // namespace vstest

namespace vstest {
namespace {

TEST_F(HostParameters, ServiceListOfTheHostsOwnServices) {
  exchange(ev.handshake({{kIso, 2, 0, 1, 1}}));
  during("IndSessionSetup", [&] {
    EXPECT_FALSE(entity.QRX_SetServiceListService(4, true, false, "Mine", "")) << "ids up to 4 are the standard's";
    for (uint16_t id = 20; id < 26; ++id) EXPECT_TRUE(entity.QRX_SetServiceListService(id, true, false, "Mine", "s"));
    EXPECT_FALSE(entity.QRX_SetServiceListService(26, true, false, "Mine", "")) << "six custom slots";
    EXPECT_TRUE(entity.QRX_SetServiceListParameterSet(20, 1, true));
    EXPECT_FALSE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "NineChars", true, "intValue", 1, nullptr));
    EXPECT_TRUE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "Speed", true, "intValue", 42, nullptr));
    EXPECT_TRUE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "Old", true, "boolValue", 1, nullptr));
    EXPECT_TRUE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "Old", false, "", 0, nullptr));
    EXPECT_TRUE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "Name", true, "stringValue", 0, "abc"));
    EXPECT_FALSE(entity.QRX_SetServiceListParameterSetParameter(20, 1, "X", true, "floatValue", 0, nullptr));
    EXPECT_TRUE(entity.QRX_EnablePredefinedVAS(true, false, 3));
    EXPECT_TRUE(entity.QRX_EnablePredefinedParamSet(true, 3, 4));
  });
  ev.isoResponse(exchange(ev.iso(Exi_ISO_SessionSetupReq_ElementId, [](auto& m) { m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen = 6; })));
  const auto* sd = ev.isoResponse(exchange(ev.iso(Exi_ISO_ServiceDiscoveryReq_ElementId)));
  ASSERT_TRUE(sd);
  const auto& list = sd->Body.BodyElement.ServiceDiscoveryRes.ServiceList.Service;
  ASSERT_EQ(list.arrayLen, 8);
  EXPECT_EQ(list.array[0].ServiceID, 3) << "InternetAccess first, in list order";
  EXPECT_EQ(list.array[2].ServiceID, 20);
  const auto* detail = ev.isoResponse(exchange(ev.iso(Exi_ISO_ServiceDetailReq_ElementId, [](auto& m) {
    m.Body.BodyElement.ServiceDetailReq.ServiceID = 20;
  })));
  ASSERT_TRUE(detail);
  const auto& d = detail->Body.BodyElement.ServiceDetailRes;
  EXPECT_EQ(d.ResponseCode, 0);
  ASSERT_EQ(d.ServiceParameterList.ParameterSet.arrayLen, 1);
  const auto& set = d.ServiceParameterList.ParameterSet.array[0];
  EXPECT_EQ(set.ParameterSetID, 1);
  ASSERT_EQ(set.Parameter.arrayLen, 2);
  EXPECT_EQ(std::string(set.Parameter.array[0].Name.characters, set.Parameter.array[0].Name.charactersLen), "Speed");
  EXPECT_EQ(set.Parameter.array[0].intValue, 42);
  EXPECT_EQ(std::string(set.Parameter.array[1].stringValue.characters, set.Parameter.array[1].stringValue.charactersLen),
            "abc");
  const auto* internet = ev.isoResponse(exchange(ev.iso(Exi_ISO_ServiceDetailReq_ElementId, [](auto& m) {
    m.Body.BodyElement.ServiceDetailReq.ServiceID = 3;
  })));
  ASSERT_TRUE(internet);
  EXPECT_EQ(internet->Body.BodyElement.ServiceDetailRes.ServiceParameterList.ParameterSet.arrayLen, 1) << "https only";
  const auto* charge = ev.isoResponse(exchange(ev.iso(Exi_ISO_ServiceDetailReq_ElementId, [](auto& m) {
    m.Body.BodyElement.ServiceDetailReq.ServiceID = 1;
  })));
  ASSERT_TRUE(charge);
  EXPECT_EQ(charge->Body.BodyElement.ServiceDetailRes.ResponseCode, Exi_ISO_responseCodeType_FAILED_ServiceIDInvalid);
  // After the session the custom slots are empty again; InternetAccess stays offered.
  entity.QRX_StopSession(0, false);
  const auto& services = proto().GetServiceList();
  EXPECT_TRUE(services[0].offered);
  for (size_t i = 2; i < services.size(); ++i) EXPECT_FALSE(services[i].offered) << i;
}

}  // namespace
}  // namespace vstest
