#pragma once
// The simulated vehicle: a DIN 70121 or ISO 15118-2 DC session on V2GTP bytes through a byte
// pipe, on the framework Loop, with the vehicle's message time-outs of the standards (2 s,
// 0.25 s for CurrentDemand, 5 s for PaymentDetails and the certificate requests). It builds requests with the codec and
// signs with the crypto module and XML signatures; it never uses the stack's classes. It obeys
// the charger's request to stop (evseAsksToStop) in pre-charge and in the current demand loop
// as the standards have it: power delivery stop, welding detection, session stop. Fault knobs
// make it misbehave the way vehicles do.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/async/Loop.hpp"
#include "sim/ev/EvMessages.hpp"

namespace sim {

// Bytes from the vehicle to the charger; one call is one write (the charger sees each apart).
class BytePipe {
 public:
  virtual ~BytePipe() = default;
  virtual void write(const uint8_t* data, size_t length) = 0;
};

struct SimEvConfig {
  enum class Protocol { Din, Iso };
  // IgnoreStop: the vehicle charges on whatever the charger's status asks. EarlyCurrentDemand:
  // a CurrentDemandReq right after the session setup. IgnoreMaxima: it asks for its own current
  // whatever maxima the charger gives. SwitchOpen: it never closes its switch (the control pilot
  // stays at B) and asks for energy all the same.
  enum class Fault {
    None, OutOfSequence, WrongSessionId, SplitFrames, JoinFrames, Garbage, Silence, IgnoreStop,
    EarlyCurrentDemand, IgnoreMaxima, SwitchOpen
  };
  // ISO with Plug & Charge: a certificate request between payment selection and payment details.
  enum class CertificateRequest { None, Installation, Update };

  Protocol protocol = Protocol::Din;
  std::vector<AppOffer> offers = {};  // empty: the protocol's own namespace, priority 1
  bool contract = false;         // ISO: Plug & Charge
  Bytes contractCertificate = {};
  std::vector<Bytes> subCertificates = {};
  Bytes contractKey = {};        // 32 bytes, big-endian
  CertificateRequest certificateRequest = CertificateRequest::None;
  Bytes oemProvisioningCertificate = {};  // of a CertificateInstallationReq
  bool stopAfterAuthorization = false;    // done once the authorization is Finished (the charger stops)
  std::string emaid = "DEXYZC123456789";
  int currentDemandCycles = 100;
  double targetVoltage = 400;    // V, PreCharge and CurrentDemand
  double maxCurrent = 125;       // A, reached by the ramp; within the charger's latest maxima
  double rampPerCycle = 5;       // A more per CurrentDemand cycle
  double thinkTime = 0.05;       // s between a response and the next request
  bool pause = false;            // ISO: SessionStop with Pause
  int renegotiateAfter = -1;     // ISO: PowerDelivery Renegotiate after this many cycles
  uint64_t resumeSessionId = 0;  // SessionID of the SessionSetupReq (a paused session)
  Fault fault = Fault::None;
  int silentAfter = 3;           // Silence: requests sent before the vehicle goes quiet
  double maxVoltage = 0;         // V, EVMaximumVoltageLimit; 0: targetVoltage + 50
  bool negativeLimits = false;   // ISO: a discharging vehicle (negative maximum current and target)
  double timeoutFactor = 1.0;    // the message time-outs stretched (real-time tests on a loaded machine)
  size_t historyLimit = 0;       // responses and details kept in the result (0: all), the latest
};

// What the vehicle read from one response, beside its element id and code.
struct SimEvResponse {
  static constexpr double NONE = -1e9;
  uint16_t id = 0;
  int code = 0;
  double sentAt = 0;           // loop time of the request
  double at = 0;               // loop time of the response
  int processing = -1;         // EVSEProcessing (the schema's value); -1 without
  int statusCode = -1;         // DC_EVSEStatus.EVSEStatusCode; -1 without
  int isolation = -1;          // DC_EVSEStatus.EVSEIsolationStatus; -1 without
  int notification = -1;       // DC_EVSEStatus.EVSENotification; -1 without
  double presentVoltage = NONE, presentCurrent = NONE;
  double maxCurrent = NONE, maxVoltage = NONE, maxPower = NONE;
  int tuples = -1;             // SAScheduleTuples of a ChargeParameterDiscoveryRes
  // CurrentDemandRes: EVSECurrentLimitAchieved, EVSEPowerLimitAchieved; -1 without.
  int currentLimitAchieved = -1, powerLimitAchieved = -1;
};

struct SimEvResult {
  enum class Outcome { Running, Finished, Timeout, Failed, Silent };
  Outcome outcome = Outcome::Running;
  std::string step;             // the step that failed or timed out
  std::vector<std::pair<uint16_t, int>> responses;  // body element id (handshake 203) and code
  std::vector<SimEvResponse> details;                // the same responses read further
  uint64_t sessionId = 0;
  int currentDemandCycles = 0;
  int renegotiations = 0;
  int receipts = 0;
  // ISO ServiceDiscoveryRes: the payment options (0 Contract, 1 ExternalPayment) and service ids.
  std::vector<int> paymentOptions;
  std::vector<uint16_t> serviceIds;
  // The EXI payload of each answer to a certificate request, as received.
  std::vector<Bytes> certificateResponses;
};

// The response's EVSE status asks the vehicle to end the energy transfer: the notification
// StopCharging (ISO 15118-2) or a shutdown status code (DIN 70121, ISO 15118-2 as well).
bool evseAsksToStop(const SimEvResponse& response);

class SimEv {
 public:
  SimEv(framework::Loop& loop, BytePipe& toCharger, SimEvConfig config);
  ~SimEv();
  SimEv(const SimEv&) = delete;
  SimEv& operator=(const SimEv&) = delete;

  // Sends the handshake (the SDP datagram is the test's).
  void start();
  // Bytes from the charger, split or joined anyhow.
  void onBytes(const uint8_t* data, size_t length);
  // The vehicle ends the energy transfer: after the next CurrentDemand response it sends
  // PowerDelivery with Stop, then welding detection and SessionStop.
  void stopCharging();
  // ISO: the same stop, its SessionStop asking for a pause; a new SimEv resumes the session
  // with `resumeSessionId`.
  void pauseCharging();
  // The EV status of the following requests: EVReady and EVErrorCode (the schema's value, 0
  // NO_ERROR).
  void reportStatus(bool ready, uint8_t errorCode);
  // The vehicle sends nothing more from now on, its connection left open (as Fault::Silence).
  void goSilent();
  // Called with each response as it was read, before the vehicle acts on it.
  void onResponse(std::function<void(const SimEvResponse&)> callback) { onResponse_ = std::move(callback); }
  // Called as the vehicle closes its switch (true: control pilot C), before its first request for
  // energy (the cable check), and opens it again (false: B) once its power delivery stop is
  // answered.
  void onSwitch(std::function<void(bool closed)> callback) { onSwitch_ = std::move(callback); }
  bool done() const { return result_.outcome != SimEvResult::Outcome::Running; }
  const SimEvResult& result() const { return result_; }

 private:
  enum class Step {
    Handshake, SessionSetup, ServiceDiscovery, PaymentSelection, CertificateInstallation, CertificateUpdate,
    PaymentDetails, Authorization,
    ChargeParameterDiscovery, CableCheck, PreCharge, PowerDeliveryStart, CurrentDemand, MeteringReceipt,
    PowerDeliveryRenegotiate, PowerDeliveryStop, WeldingDetection, SessionStop
  };
  static const char* name(Step step);
  void send(Step step);
  void write(const Bytes& frame);
  void onFrame(const Bytes& frame);
  void next(Step step);
  void end(SimEvResult::Outcome outcome);
  Bytes build(Step step);
  Bytes buildDin(Step step);
  Bytes buildIso(Step step);
  void handleDin(const Exi_DIN_V2G_Message& m);
  void handleIso(const Exi_ISO_V2G_Message& m);
  double current() const;
  double maxVoltage() const;
  // The charger asked to stop and this vehicle does as asked.
  bool obeysStop(const SimEvResponse& response) const;
  void recorded();
  // The vehicle's switch (S2) closed or open, told once per change.
  void setSwitch(bool closed);

  framework::Loop& loop_;
  BytePipe& pipe_;
  SimEvConfig config_;
  EvMessages messages_;
  SimEvResult result_;
  Step step_ = Step::Handshake;
  framework::DelayedCall timeout_;
  framework::DelayedCall pending_;
  Bytes rx_;
  int sent_ = 0;
  int weldingRounds_ = 0;
  bool evReady_ = true;
  uint8_t evErrorCode_ = 0;
  bool joinedSetup_ = false;
  bool switchClosed_ = false;
  Bytes genChallenge_;
  Exi_ISO_MeterInfoType meterInfo_{};
  double presentVoltage_ = 0;
  double sentAt_ = 0;
  // The charger's latest maximum charging current (A) and power (W); none until it sent them.
  double evseMaxCurrent_ = SimEvResponse::NONE, evseMaxPower_ = SimEvResponse::NONE;
  std::function<void(const SimEvResponse&)> onResponse_;
  std::function<void(bool)> onSwitch_;
};

}  // namespace sim
