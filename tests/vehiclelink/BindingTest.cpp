// The binding's tables and its failures, on the shipped library and on fakes built from one
// source with symbols dropped.

#include <gtest/gtest.h>

#include "sim/ev/EvMessages.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {
namespace {

// Gives the text of the exception nested in e. rethrow_if_nested throws only when e carries a
// cause, so an exception without one falls through to the empty string.
std::string nestedText(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    return cause.what();
  }
  return "";
}

TEST(VenvDLL, TheShippedLibraryBindsEveryRowButTheAttenuation) {
  VenvDLL d("Pellinor.so");
  EXPECT_EQ(d.dll.name, "Pellinor.so");
// The table macros call the given macro once per row, so a row added to a table is checked here
// without touching the test. The #name in the message tells which row failed.
#define EXPECT_BOUND(name, result, args) EXPECT_NE(d.name, nullptr) << #name;
  // The rows of VENV_OPTIONAL_EXPORTS must be bound too, while QRXSetAttenuation, an optional
  // function outside that list, must stay null.
  VENV_REQUIRED_FUNCTIONS(EXPECT_BOUND)
  VENV_OPTIONAL_EXPORTS(EXPECT_BOUND)
#undef EXPECT_BOUND
#define EXPECT_SETTER(name, result, args) EXPECT_NE(d.set_venv_##name, nullptr) << #name;
  VENV_CALLBACK_TYPES(EXPECT_SETTER)
#undef EXPECT_SETTER
  EXPECT_EQ(d.QRXSetAttenuation, nullptr);
  // The members are called as they are: a null handle gives the failure value.
  EXPECT_EQ(d.QRXGetSessionId(nullptr), 0u);
  EXPECT_FALSE(d.QRXSetEVSEMaxPower(nullptr, 1, 100));
}

TEST(VenvDLL, TablesHoldTheirRowsInOrder) {
  // The counts are written out on purpose: adding or dropping a row fails here until the number is
  // changed too. The first and last names below catch rows that moved at either end.
  EXPECT_EQ(REQUIRED_FUNCTIONS.size(), 79u);
  EXPECT_EQ(OPTIONAL_FUNCTIONS.size(), 7u);
  EXPECT_EQ(CALLBACK_SETTERS.size(), 42u);
  EXPECT_EQ(CALLBACK_TYPES.size(), 42u);
  EXPECT_STREQ(REQUIRED_FUNCTIONS.front().name, "test");
  EXPECT_STREQ(REQUIRED_FUNCTIONS.back().name, "QRXSetSchemaToChoose");
  EXPECT_STREQ(OPTIONAL_FUNCTIONS.front().name, "QRXSetAttenuation");
  EXPECT_STREQ(CALLBACK_SETTERS.front().setter, "set_venv_IndSupportedAppProtocol");
  EXPECT_STREQ(CALLBACK_SETTERS.back().setter, "set_venv_IndSlacFinished");
  EXPECT_STREQ(CALLBACK_SETTERS.back().callback, "venv_IndSlacFinished");
  // Each setter must find the type of its callback under the same name, since that name is the key
  // into CALLBACK_TYPES.
  for (const auto& s : CALLBACK_SETTERS) EXPECT_EQ(CALLBACK_TYPES.count(s.callback), 1u) << s.callback;
}

TEST(VenvDLL, CallbackTypesByName) {
  // Descriptors hold the types as text, spelled as in the table, so a typedef such as Int8Ptr
  // stays Int8Ptr in the comparison below.
  const TypeDescriptor& write = VenvDLL::get_callback_type("venv_Write");
  EXPECT_EQ(write.result, "void");
  EXPECT_EQ(write.arguments, (std::vector<std::string>{"uint8_t", "const char*", "int32_t"}));
  EXPECT_EQ(VenvDLL::get_callback_type("venv_Send").arguments,
            (std::vector<std::string>{"Int8Ptr", "uint32_t", "bool"}));
  EXPECT_EQ(VenvDLL::get_callback_type("venv_Send").result, "int32_t");
  // The schedule id is 32 bits wide on every platform.
  EXPECT_EQ(VenvDLL::get_callback_type("venv_IndPowerDeliveryDC").arguments.at(4), "int32_t");
  EXPECT_EQ(VenvDLL::get_callback_type("venv_IndMeteringReceipt").arguments.at(1), "int32_t");
  EXPECT_EQ(VenvDLL::get_callback_type("venv_IndPowerDeliveryAC").arguments.at(3), "int32_t");
  // The lookup needs the full name with its venv_ prefix; an unknown name throws instead of giving
  // an empty descriptor.
  EXPECT_THROW(VenvDLL::get_callback_type("Write"), std::out_of_range);
}

TEST(VenvDLL, MissingSymbolsAndUnloadableNames) {
  struct Case {
    const char* library;
    const char* missing;  // nullptr: binds
  } cases[] = {
      {FAKE_full, nullptr},
      {FAKE_no_receive, "receive"},
      {FAKE_no_session_id, "QRXGetSessionId"},  // the required row before the optional one
      {FAKE_no_meter_id, nullptr},              // an optional row is skipped
      {FAKE_no_slac_finished, "set_venv_IndSlacFinished"},
  };
  // Cases without a missing symbol must construct. The others must throw and name exactly the
  // symbol that was dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    if (!c.missing) {
      VenvDLL d(c.library);
      // The fakes are generated from VENV_OPTIONAL_EXPORTS, which leaves this function out, so it
      // is null even on the full one.
      EXPECT_EQ(d.QRXSetAttenuation, nullptr);
      // Compares two truths, so it checks both directions: null on the fake without the symbol,
      // and bound on the full one.
      EXPECT_EQ(d.QRXSetMeterID == nullptr, std::string(c.library) == FAKE_no_meter_id);
      continue;
    }
    try {
      VenvDLL d(c.library);
      // Reached only if the constructor returned although a symbol is absent.
      ADD_FAILURE() << "bound";
    } catch (const std::runtime_error& e) {
      // The outer text is the binding's own, for example "receive not found in " followed by the
      // library name. The loader's message travels as the nested exception, checked next.
      EXPECT_EQ(std::string(e.what()), std::string(c.missing) + " not found in " + c.library);
      EXPECT_NE(nestedText(e).find(c.missing), std::string::npos) << "the loader's error: " << nestedText(e);
    }
  }
  // A library that cannot be loaded is reported differently from a missing symbol: the outer
  // exception already names the file and nothing is nested in it.
  try {
    VenvDLL d("NoSuchLibrary.so");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchLibrary.so"), std::string::npos) << e.what();
    EXPECT_EQ(nestedText(e), "") << "the loader's own text";
  }
}

// At namespace scope because the callbacks are plain function pointers and cannot capture a
// counter.
int firstSends = 0, secondSends = 0;
// The comma expression counts the call, then answers with the length it was given.
int32_t firstSend(int8_t*, uint32_t length, bool) { return ++firstSends, static_cast<int32_t>(length); }
int32_t secondSend(int8_t*, uint32_t length, bool) { return ++secondSends, static_cast<int32_t>(length); }

TEST(VenvDLL, CallbacksNeverRegisteredAreSkippedAndTheLastRegistrationHolds) {
  VenvDLL d("Pellinor.so");
  const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
  void* h = d.CreateInstance("fe80::1", 0, mac, "49A89A6F", "DE*ZPD*E1234");
  ASSERT_NE(h, nullptr);
  sim::EvMessages ev;
  const sim::Bytes sdp = sim::EvMessages::sdpRequest();
  const sim::Bytes hs = ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}});
  auto feed = [&](const sim::Bytes& b, int32_t socket) {
    return d.receive(h, reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()), socket);
  };
  feed(sdp, 1);  // nothing registered: no answer goes out, nothing is called through null
  // Thirty steps of 100 ms make 3 s of stack time with no callback set, so the periodic work must
  // also skip what is not registered.
  for (int n = 0; n < 30; ++n) d.mainFunction(h, 100);
  // Registered twice on the same instance: the second pointer replaces the first and is not added
  // to it, which the counters confirm at the end.
  d.set_venv_Send(h, &firstSend);
  d.set_venv_Send(h, &secondSend);
  EXPECT_TRUE(feed(sdp, 1));
  feed(hs, 2);
  EXPECT_EQ(firstSends, 0);
  EXPECT_EQ(secondSends, 2) << "the SDP answer and the handshake response";
  // Deleted while d is still in scope, as the call goes through its function pointer.
  d.DeleteInstance(h);
}

}  // namespace
}  // namespace vehiclelink
