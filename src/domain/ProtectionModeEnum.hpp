#pragma once
// The identification screen a display has selected.

namespace domain {

enum class ProtectionModeEnum { AUTH_SELECTION, NONE, EMV, RFID, APP };

}  // namespace domain
