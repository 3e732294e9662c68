#pragma once
// Reports each accepted request to the host once, before its response is built: the matching
// VEnvironment operation with the fields the host needs (session id, EV status, physical
// values in base units, presence flags and counts).

#include "vehiclestack/QRXEXIAdapter.hpp"
#include "vehiclestack/V2GVersion.hpp"
#include "vehiclestack/VEnvironment.hpp"

class VQRXMessageIndicationHelper {
 public:
  // mode 2 detects the charging mode from the message, 1 is DC, anything else AC.
  static void IndicateRequestMessage(VEnvironment& env, const QRXExiElement& message, V2GVersion version, int mode);
  // 0 AC, 1 DC, 3 cannot tell.
  static int DetectChargingMode(const QRXExiElement& message);
  // A physical value's number: value * 10^multiplier.
  static double ReadFloatValue(int value, int multiplier);
};
