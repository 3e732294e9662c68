/*
 * Stands in for the host and keeps what it is told in three lists, in order of arrival, for a test
 * to look up afterwards. The Write calls pass through render() into lines, and the Ind calls pass
 * through add() into reports. Sent Ethernet frames are stored whole, and onFrame and
 * onSlacFinished then let a test react while the stack is still inside the call. Send and
 * ValidateCertificateChain report success and leave no record.
 */
#pragma once
// A VEnvironment that records what the stack hands out: log lines (rendered as the host
// renders them), reports with their byte arguments, and the HomePlug frames it sends.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vehiclestack/VEnvironment.hpp"

namespace vstest {

struct Report {
  std::string name;
  ByteString runId;  // 8 bytes or empty
  ByteString mac;    // 6 bytes or empty
  // Numeric arguments in the order the indication lists them, for example numSounds and then
  // timeout. 64 bits hold both the signed and the unsigned 32-bit arguments unchanged, so a count
  // of -1 stays -1 and 4294967295 stays positive.
  std::vector<int64_t> values;
  // Filled by IndAttenCharInd and IndAmpMapReq; empty for the other indications.
  ByteString data;
};

class RecordingEnvironment : public VEnvironment {
 public:
  std::vector<std::pair<int32_t, std::string>> lines;
  std::vector<Report> reports;
  std::vector<ByteString> frames;  // every SendEthernetPacket, Ethernet header included
  std::function<void(const ByteString&)> onFrame;
  std::function<void()> onSlacFinished;  // runs inside IndSlacFinished, after it is recorded
  // Lets a test fake a short or failed send: for a 60-byte frame, 1 makes the answer 59 and 61
  // makes it -1. The frame is recorded in full either way.
  int32_t sendShortBy = 0;  // SendEthernetPacket answers length - sendShortBy

  // Replaces the first two %i or %s from left to right, whichever of the two letters is used: "%i
  // of %i" with "3" and "7" gives "3 of 7". With a single argument, a second placeholder becomes
  // empty text. A null format gives an empty line.
  static std::string render(const char* format, const std::string& a, const std::string& b = {}) {
    std::string out(format ? format : "");
    const std::string* args[] = {&a, &b};
    size_t next = 0;
    for (size_t at = 0; (at = out.find('%', at)) != std::string::npos && next < 2;) {
      // The size test comes first, so a '%' at the very end is left as it is. Other forms such as
      // %u or %02i also stay in the text, and "%%" is no escape: "%%i" with 5 gives "%5".
      if (at + 1 < out.size() && (out[at + 1] == 'i' || out[at + 1] == 's')) {
        out.replace(at, 2, *args[next]);
        // Continues behind the inserted text, so a "%s" inside an argument is not taken for a
        // placeholder.
        at += args[next]->size();
        ++next;
      } else {
        ++at;
      }
    }
    return out;
  }

  // Compares the whole rendered line, so a part of the text is not enough.
  bool hasLine(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.second == text; });
  }
  // Gives the level of the first matching line. -1 cannot be mistaken for a level, because levels
  // arrive as uint8_t.
  int levelOf(const std::string& text) const {
    for (const auto& l : lines)
      if (l.second == text) return l.first;
    return -1;
  }
  size_t count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.name == name; }));
  }
  // Returns copies in the order of arrival, which stay valid after clear() or further reports.
  std::vector<Report> named(const std::string& name) const {
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.name == name) out.push_back(r);
    return out;
  }
  // Drops the records but keeps onFrame, onSlacFinished and sendShortBy, so a test can clear
  // between two phases without setting them again.
  void clear() {
    lines.clear();
    reports.clear();
    frames.clear();
  }

  void Write(uint8_t level, const char* format, int32_t value) override {
    lines.emplace_back(level, render(format, std::to_string(value)));
  }
  void Write2(uint8_t level, const char* format, uint64_t v1, uint64_t v2) override {
    lines.emplace_back(level, render(format, std::to_string(v1), std::to_string(v2)));
  }
  void Write2Char(uint8_t level, const char* format, const char* t1, const char* t2) override {
    // Null texts are rendered as empty, since building a std::string from a null pointer is
    // undefined.
    lines.emplace_back(level, render(format, t1 ? t1 : "", t2 ? t2 : ""));
  }
  int32_t Send(VV2GRawMessage& frame, bool) override { return static_cast<int32_t>(frame.length); }
  int32_t SendEthernetPacket(uint32_t length, const uint8_t* frame) override {
    ByteString bytes(frame, frame + length);
    frames.push_back(bytes);
    // The callback gets the local copy and not the element in frames, so it may call clear() or
    // cause another send without losing the bytes it is reading.
    if (onFrame) onFrame(bytes);
    return static_cast<int32_t>(length) - sendShortBy;
  }
  bool ValidateCertificateChain(uint64_t, const QrxCertType*, uint8_t) override { return true; }

  void IndSlacStarted(const uint8_t* runId, const uint8_t* mac) override { add("IndSlacStarted", runId, mac, {}); }
  // The null pointers tell add() that this indication has neither run id nor MAC, and both stay
  // empty in the report.
  void IndVSSetKeyCnf(uint8_t result) override { add("IndVSSetKeyCnf", nullptr, nullptr, {result}); }
  void IndCMSetKeyCnf(uint8_t result) override { add("IndCMSetKeyCnf", nullptr, nullptr, {result}); }
  void IndStartAttenCharInd(const uint8_t* runId, const uint8_t* mac, uint32_t numSounds, uint32_t timeout) override {
    add("IndStartAttenCharInd", runId, mac, {numSounds, timeout});
  }
  void IndMSound(const uint8_t* runId, const uint8_t* mac, int32_t count) override {
    add("IndMSound", runId, mac, {count});
  }
  void IndAttenProfileInd(const uint8_t* mac, uint8_t numGroups) override {
    add("IndAttenProfileInd", nullptr, mac, {numGroups});
  }
  void IndAttenCharInd(const uint8_t* runId, uint32_t sounds, uint8_t numGroups, const uint8_t* avg) override {
    // The bytes go into the stored report through the reference add() returns. That must happen at
    // once, because the next report may move the vector's elements. avg has to hold numGroups
    // bytes.
    add("IndAttenCharInd", runId, nullptr, {sounds, numGroups}).data.assign(avg, avg + numGroups);
  }
  void IndAttenCharRsp(const uint8_t* runId, const uint8_t* mac, uint8_t result) override {
    add("IndAttenCharRsp", runId, mac, {result});
  }
  void IndValidateReq(const uint8_t* runId, const uint8_t* mac, uint8_t timer, uint8_t result) override {
    add("IndValidateReq", runId, mac, {timer, result});
  }
  void IndAmpMapReq(const uint8_t* runId, const uint8_t* mac, uint16_t length, const uint8_t* map) override {
    add("IndAmpMapReq", runId, mac, {length}).data.assign(map, map + length);
  }
  void IndAmpMapCnf(const uint8_t* runId, const uint8_t* mac, uint8_t result) override {
    add("IndAmpMapCnf", runId, mac, {result});
  }
  void IndSlacFinished(const uint8_t* runId, bool result) override {
    // Recorded before the callback runs, so a test can already find the report from inside
    // onSlacFinished.
    add("IndSlacFinished", runId, nullptr, {result ? 1 : 0});
    if (onSlacFinished) onSlacFinished();
  }
  void IndSECCDiscovery(uint8_t security) override { add("IndSECCDiscovery", nullptr, nullptr, {security}); }
  void IndSupportedAppProtocol(int32_t count) override { add("IndSupportedAppProtocol", nullptr, nullptr, {count}); }
  // From here on the indications are recorded by name alone and their arguments are dropped. Tests
  // can count them or check their order, but not their values.
  void IndSessionSetup(uint64_t, const uint8_t*, uint16_t) override { add("IndSessionSetup"); }
  void IndServiceDiscovery(uint64_t, int32_t, int32_t) override { add("IndServiceDiscovery"); }
  void IndServiceDetail(uint64_t, uint32_t) override { add("IndServiceDetail"); }
  void IndServicePaymentSelection(uint64_t, const char*, int32_t) override { add("IndServicePaymentSelection"); }
  void IndPaymentDetails(uint64_t, const char*) override { add("IndPaymentDetails"); }
  void IndContractAuthentication(uint64_t, bool) override { add("IndContractAuthentication"); }
  void IndChargeParameterDiscoveryAC(uint64_t, int32_t, double, int32_t) override {
    add("IndChargeParameterDiscoveryAC");
  }
  void IndChargeParameterDiscoveryDC(uint64_t, int32_t, const EvStatusBytes*, double, int32_t, double,
                                     int32_t) override {
    add("IndChargeParameterDiscoveryDC");
  }
  void IndPowerDeliveryDC(uint64_t, const EvStatusBytes*, int32_t, int32_t, int32_t, bool, bool) override {
    add("IndPowerDeliveryDC");
  }
  void IndMeteringReceipt(uint64_t, int32_t, bool) override { add("IndMeteringReceipt"); }
  void IndCableCheck(uint64_t, const EvStatusBytes*) override { add("IndCableCheck"); }
  void IndPreCharge(uint64_t, const EvStatusBytes*, double, int32_t, double, int32_t) override { add("IndPreCharge"); }
  void IndCurrentDemand(uint64_t, const EvStatusBytes*, double, int32_t, double, int32_t, int32_t, int32_t) override {
    add("IndCurrentDemand");
  }
  void IndWeldingDetection(uint64_t, const EvStatusBytes*) override { add("IndWeldingDetection"); }
  void IndSessionStop(uint64_t) override { add("IndSessionStop"); }
  void IndCertificateInstallation(uint64_t, const uint8_t*, uint16_t) override { add("IndCertificateInstallation"); }
  void IndCertificateUpdate(uint64_t, const uint8_t*, uint16_t) override { add("IndCertificateUpdate"); }
  void IndV2GSequenceError(uint64_t, uint32_t) override { add("IndV2GSequenceError"); }
  void IndProtocolFinished(uint64_t) override { add("IndProtocolFinished"); }

 private:
  // Copies 8 bytes of run id and 6 of MAC, so the report does not depend on the caller's memory; a
  // pointer that is not null must cover that many. The returned reference is valid until the next
  // add() or clear().
  Report& add(const char* name, const uint8_t* runId = nullptr, const uint8_t* mac = nullptr,
              std::vector<int64_t> values = {}) {
    Report r{name, {}, {}, std::move(values), {}};
    if (runId) r.runId.assign(runId, runId + 8);
    if (mac) r.mac.assign(mac, mac + 6);
    reports.push_back(std::move(r));
    return reports.back();
  }
};

}  // namespace vstest
