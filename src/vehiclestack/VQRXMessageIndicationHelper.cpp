/*
 * Turns a decoded request into the matching indication to the host, for both DIN and ISO messages.
 * The entry point settles whether charging is AC or DC, from the given mode or from the message
 * itself, then checks the root element and protocol version before casting. One template serves
 * both schemas, choosing element ids and differing fields at compile time. Optional fields that
 * were not sent are replaced by fixed defaults, so the host gets a complete argument list.
 */
#include "vehiclestack/VQRXMessageIndicationHelper.hpp"

#include <cmath>
#include <type_traits>

#include "exi/ExiCodec.hpp"

namespace {

template <typename Pv>
double valueOf(const Pv& pv) {
  return VQRXMessageIndicationHelper::ReadFloatValue(pv.Value, pv.Multiplier);
}
// The unit is optional in DIN, and -1 tells the host that none was sent; ISO messages carry one
// each time.
int32_t unitOf(const Exi_DIN_PhysicalValueType& pv) { return pv.Unit_isUsed ? pv.Unit : -1; }
int32_t unitOf(const Exi_ISO_PhysicalValueType& pv) { return pv.Unit; }

// The two conditioning flags are optional, so they keep the defaults of EvStatusBytes unless the
// vehicle sent them. The ISO overload never sets them.
EvStatusBytes statusOf(const Exi_DIN_DC_EVStatusType& s) {
  EvStatusBytes b;
  b.evReady = s.EVReady ? 1 : 0;
  b.evRessSoc = s.EVRESSSOC;
  if (s.EVCabinConditioning_isUsed) b.evCabinConditioning = s.EVCabinConditioning ? 1 : 0;
  if (s.EVRESSConditioning_isUsed) b.evRessConditioning = s.EVRESSConditioning ? 1 : 0;
  return b;
}
EvStatusBytes statusOf(const Exi_ISO_DC_EVStatusType& s) {
  EvStatusBytes b;
  b.evReady = s.EVReady ? 1 : 0;
  b.evRessSoc = s.EVRESSSOC;
  return b;
}

// Reads the id as a big-endian number: bytes 12 34 (hex) become 0x1234 and an empty id becomes 0.
// Bytes after the eighth are ignored, as they would push the first ones out.
template <typename Bytes>
uint64_t sessionIdOf(const Bytes& id) {
  uint64_t v = 0;
  for (uint16_t i = 0; i < id.bytesLen && i < 8; ++i) v = (v << 8) | id.bytes[i];
  return v;
}

constexpr bool kDin = true;

// `dc` matters only for charge parameters and power delivery. A message without a body element, or
// with an id not listed below, such as a response, produces no indication.
template <bool Din, typename Message>
void indicate(VEnvironment& env, const Message& m, bool dc) {
  if (!m.Body.BodyElement_isUsed) return;
  const uint64_t id = sessionIdOf(m.Header.SessionID);
  const auto& b = m.Body.BodyElement;
  const uint16_t body = b.elementId;
  // Element ids of the schema: DIN first, ISO second.
  auto is = [&](uint16_t din, uint16_t iso) { return body == (Din ? din : iso); };
  if (is(50, 106)) {
    env.IndSessionSetup(id, b.SessionSetupReq.EVCCID.bytes, b.SessionSetupReq.EVCCID.bytesLen);
  } else if (is(46, 104)) {
    env.IndServiceDiscovery(id, b.ServiceDiscoveryReq.ServiceScope_isUsed ? 1 : 0,
                            b.ServiceDiscoveryReq.ServiceCategory_isUsed ? 1 : 0);
  } else if (is(44, 102)) {
    env.IndServiceDetail(id, b.ServiceDetailReq.ServiceID);
  } else if (is(48, 92)) {
    // The two schemas name this element differently. if constexpr keeps each instantiation from
    // compiling the other's name, and the reference return type avoids copying the structure.
    const auto& r = [&]() -> const auto& {
      if constexpr (Din) return b.ServicePaymentSelectionReq;
      else return b.PaymentServiceSelectionReq;
    }();
    const char* option = r.SelectedPaymentOption == 0 ? "Contract" : r.SelectedPaymentOption == 1 ? "ExternalPayment" : "";
    env.IndServicePaymentSelection(id, option, r.SelectedServiceList.SelectedService.arrayLen);
  } else if (!Din && body == 90) {
    // The runtime test above does not stop this block from being compiled for DIN; the if
    // constexpr does.
    if constexpr (!Din) {
      // Zero-filled and one longer than the 15 characters copied at most, so the text is always
      // terminated.
      char emaid[16] = {};
      const auto& e = b.PaymentDetailsReq.eMAID;
      for (uint16_t i = 0; i < e.charactersLen && i < 15; ++i) emaid[i] = e.characters[i];
      env.IndPaymentDetails(id, emaid);
    }
  } else if (is(14, 60)) {
    // Passes on only whether a signature is present; nothing is verified here.
    env.IndContractAuthentication(id, m.Header.Signature_isUsed);
  } else if (is(10, 69)) {
    const auto& r = b.ChargeParameterDiscoveryReq;
    if (!dc) {
      // The element id tells which parameter set was decoded, so it is checked before the AC
      // fields are read. With `dc` false and a DC set (DIN id 18), the host gets 0, 0.0 and -1
      // instead.
      if (r.EVChargeParameter.elementId == (Din ? 0 : 57)) {
        const auto& p = r.EVChargeParameter.AC_EVChargeParameter;
        int32_t departure = static_cast<int32_t>(p.DepartureTime);
        // The departure time is optional in ISO, and 0 stands for a missing one.
        if constexpr (!Din) departure = p.DepartureTime_isUsed ? static_cast<int32_t>(p.DepartureTime) : 0;
        env.IndChargeParameterDiscoveryAC(id, departure, valueOf(p.EAmount), unitOf(p.EAmount));
      } else {
        env.IndChargeParameterDiscoveryAC(id, 0, 0.0, -1);
      }
    } else if (r.EVChargeParameter.elementId == (Din ? 18 : 75)) {
      const auto& p = r.EVChargeParameter.DC_EVChargeParameter;
      const EvStatusBytes s = statusOf(p.DC_EVStatus);
      // Stays 0 for DIN, where no departure time is read from the DC parameters.
      int32_t departure = 0;
      if constexpr (!Din) departure = p.DepartureTime_isUsed ? static_cast<int32_t>(p.DepartureTime) : 0;
      env.IndChargeParameterDiscoveryDC(id, departure, &s, p.EVEnergyCapacity_isUsed ? valueOf(p.EVEnergyCapacity) : 0.0,
                                        p.EVEnergyCapacity_isUsed ? unitOf(p.EVEnergyCapacity) : -1,
                                        p.EVEnergyRequest_isUsed ? valueOf(p.EVEnergyRequest) : 0.0,
                                        p.EVEnergyRequest_isUsed ? unitOf(p.EVEnergyRequest) : -1);
    } else {
      const EvStatusBytes s{};
      env.IndChargeParameterDiscoveryDC(id, 0, &s, 0.0, -1, 0.0, -1);
    }
  } else if (is(35, 94)) {
    // The host interface has a power delivery indication for DC only, so an AC request ends here
    // silently.
    if (!dc) return;
    const auto& r = b.PowerDeliveryReq;
    EvStatusBytes s{};
    bool bulk = false;
    bool complete = false;
    // The DC parameters may be missing; the host then gets a default status and both completion
    // flags false.
    if (r.EVPowerDeliveryParameter_isUsed && r.EVPowerDeliveryParameter.elementId == (Din ? 19 : 76)) {
      const auto& p = r.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter;
      s = statusOf(p.DC_EVStatus);
      bulk = p.BulkChargingComplete_isUsed && p.BulkChargingComplete;
      complete = p.ChargingComplete;
    }
    const int32_t profiles = r.ChargingProfile_isUsed ? r.ChargingProfile.ProfileEntry.arrayLen : 0;
    if constexpr (Din) {
      // DIN's ready flag is mapped to the values of ISO's ChargeProgress, where 0 is start and 1
      // is stop: ready gives 0, not ready 1. The schedule id sits inside the DIN charging profile,
      // so without a profile it is -1.
      env.IndPowerDeliveryDC(id, &s, profiles, r.ReadyToChargeState ? 0 : 1,
                             r.ChargingProfile_isUsed ? r.ChargingProfile.SAScheduleTupleID : -1, bulk, complete);
    } else {
      env.IndPowerDeliveryDC(id, &s, profiles, r.ChargeProgress, r.SAScheduleTupleID, bulk, complete);
    }
  } else if (!Din && body == 87) {
    if constexpr (!Din) {
      const auto& r = b.MeteringReceiptReq;
      env.IndMeteringReceipt(id, r.SAScheduleTupleID_isUsed ? r.SAScheduleTupleID : -1, m.Header.Signature_isUsed);
    }
  } else if (is(4, 63)) {
    // The status lives on this stack frame, which is enough because the host may use the pointer
    // only during the call.
    const EvStatusBytes s = statusOf(b.CableCheckReq.DC_EVStatus);
    env.IndCableCheck(id, &s);
  } else if (is(37, 96)) {
    const auto& r = b.PreChargeReq;
    const EvStatusBytes s = statusOf(r.DC_EVStatus);
    env.IndPreCharge(id, &s, valueOf(r.EVTargetVoltage), unitOf(r.EVTargetVoltage), valueOf(r.EVTargetCurrent),
                     unitOf(r.EVTargetCurrent));
  } else if (is(16, 73)) {
    const auto& r = b.CurrentDemandReq;
    const EvStatusBytes s = statusOf(r.DC_EVStatus);
    // A missing bulk-complete flag is reported as 0, the same as one sent as false.
    env.IndCurrentDemand(id, &s, valueOf(r.EVTargetVoltage), unitOf(r.EVTargetVoltage), valueOf(r.EVTargetCurrent),
                         unitOf(r.EVTargetCurrent), r.BulkChargingComplete_isUsed && r.BulkChargingComplete ? 1 : 0,
                         r.ChargingComplete ? 1 : 0);
  } else if (is(55, 111)) {
    const EvStatusBytes s = statusOf(b.WeldingDetectionReq.DC_EVStatus);
    env.IndWeldingDetection(id, &s);
  } else if (is(52, 108)) {
    env.IndSessionStop(id);
  }
}

}  // namespace

// Returns value times ten to the multiplier: 25 with 2 gives 2500, 3300 with -1 gives 330.
// Negative multipliers divide because 10 is exact in a double while 0.1 is not, which avoids an
// extra rounding error.
double VQRXMessageIndicationHelper::ReadFloatValue(int value, int multiplier) {
  if (multiplier == 0) return value;
  if (multiplier > 0) return value * std::pow(10.0, multiplier);
  return value / std::pow(10.0, -multiplier);
}

// `mode` 1 means DC, 2 means detect from the message, and other values mean AC.
void VQRXMessageIndicationHelper::IndicateRequestMessage(VEnvironment& env, const QRXExiElement& message,
                                                         V2GVersion version, int mode) {
  bool dc;
  if (mode == 2) {
    const int detected = DetectChargingMode(message);
    // 3 means that the message fits either mode. It is logged and treated as DC, so a power
    // delivery request still reaches the host instead of being dropped as AC.
    if (detected == 3) env.Write(1, "Cannot detect charging mode for following message, DC is assumed", 0);
    dc = detected == 1 || detected == 3;
  } else {
    dc = mode == 1;
  }
  // Handled whatever `version` says, and ahead of the version checks below.
  if (message.rootElementId == Exi_SAP_supportedAppProtocolReq_ElementId) {
    const auto* req = static_cast<const Exi_SAP_supportedAppProtocolReq*>(message.root);
    env.IndSupportedAppProtocol(req->AppProtocol.arrayLen);
    return;
  }
  // Version and root element must agree: an ISO message under a DIN version is ignored without a
  // log line. The id check is also what justifies the cast of `root`.
  if (V2GVersionRunsDin(version) && message.rootElementId == Exi_DIN_V2G_Message_ElementId) {
    indicate<kDin>(env, *static_cast<const Exi_DIN_V2G_Message*>(message.root), dc);
  } else if (V2GVersionRunsIso(version) && message.rootElementId == Exi_ISO_V2G_Message_ElementId) {
    indicate<!kDin>(env, *static_cast<const Exi_ISO_V2G_Message*>(message.root), dc);
  }
}

// Returns 1 for DC, 0 when nothing points to DC and 3 when it cannot be decided. Unlike the
// indications, it also recognises responses.
int VQRXMessageIndicationHelper::DetectChargingMode(const QRXExiElement& message) {
  if (message.rootElementId == Exi_DIN_V2G_Message_ElementId) {
    const auto& m = *static_cast<const Exi_DIN_V2G_Message*>(message.root);
    if (!m.Body.BodyElement_isUsed) return 0;
    const auto& b = m.Body.BodyElement;
    switch (b.elementId) {
      // Cable check, current demand, pre-charge and welding detection exist only in DC charging,
      // so the id alone decides, for the request and the response that follows it.
      case 4: case 5: case 16: case 17: case 37: case 38: case 55: case 56: return 1;
      case 10: return b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId == 18 ? 1 : 0;
      case 11: return b.ChargeParameterDiscoveryRes.EVSEChargeParameter.elementId == 20 ? 1 : 0;
      case 35:
        // A DIN request without parameters gives 0, so under detection it counts as AC and is not
        // indicated.
        return b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed &&
                       b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId == 19
                   ? 1
                   : 0;
      case 36: return b.PowerDeliveryRes.EVSEStatus.elementId == 21 ? 1 : 0;
      default: return 0;
    }
  }
  if (message.rootElementId == Exi_ISO_V2G_Message_ElementId) {
    const auto& m = *static_cast<const Exi_ISO_V2G_Message*>(message.root);
    if (!m.Body.BodyElement_isUsed) return 0;
    const auto& b = m.Body.BodyElement;
    switch (b.elementId) {
      case 63: case 64: case 73: case 74: case 96: case 97: case 111: case 112: return 1;
      case 69: return b.ChargeParameterDiscoveryReq.EVChargeParameter.elementId == 75 ? 1 : 0;
      case 70: return b.ChargeParameterDiscoveryRes.EVSEChargeParameter.elementId == 77 ? 1 : 0;
      case 94:
        // An ISO request may omit the parameters in either mode, which makes this the one case
        // that returns 3.
        if (!b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed) return 3;
        return b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId == 76 ? 1 : 0;
      case 95: return b.PowerDeliveryRes.EVSEStatus.elementId == 78 ? 1 : 0;
      default: return 0;
    }
  }
  // Other root elements, such as the protocol handshake, say nothing about the mode and so never
  // trigger the warning.
  return 0;
}
