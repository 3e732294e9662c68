#pragma once
// Service and client ids of the control hub.
//
// A service id is "<serial>-<local name>": the serial of the device that holds the service in
// decimal, zero-padded to at least four digits and never cut ("0007", "12345"), then the local
// name "Plug<n>", "SC<k>-DCOut<m>" or "PS<k>-PowerUnit<m>". The client that provides a service
// is named by the id without its last "-" part: "0042-PS0" provides "0042-PS0-PowerUnit1",
// "0042" provides "0042-Plug1".

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarn {

// The serial as it appears in ids. Takes a non-negative integer, or a text of decimal digits
// (the configuration store keeps "Device/Serial" as text); anything else (absent, a float, a
// boolean, other text) throws std::invalid_argument.
std::string formatSerial(const nlohmann::ordered_json& serial);

// A device not provisioned yet has no "Device/Serial" (null or ""): it runs as serial 0000.
bool serialUnset(const nlohmann::ordered_json& serial);
// formatSerial(serial), "0000" for an unset serial.
std::string formatDeviceSerial(const nlohmann::ordered_json& serial);

// formatSerial(serial) + "-" + localName.
std::string makeServiceId(const nlohmann::ordered_json& serial, std::string_view localName);

// The id of the client that provides `serviceId` (the id up to its last "-"; an id without "-"
// is its own client).
std::string getClientFromServiceId(std::string_view serviceId);

// True when `clientId` provides `serviceId`.
bool serviceBelongsToClient(std::string_view serviceId, std::string_view clientId);

// The serial part of an id (up to its first "-").
std::string_view serialOfId(std::string_view id);

}  // namespace tarn
