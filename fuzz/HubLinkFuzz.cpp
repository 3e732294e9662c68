// Text frames of the control-hub link and the power-profile records they carry. A frame that
// decodes encodes to a frame that decodes to the same message; a record that builds from its
// field map gives a field map that builds the same record.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "FuzzSupport.hpp"
#include "framework/messaging/RecordError.hpp"
#include "net/DravonWireFormat.hpp"
#include "tarn/data/PowerProfileProtocol.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Equality in which a NaN equals a NaN and a null: an infinity crosses the link as itself, a NaN
// as null, which a record's number field reads back as NaN.
bool same(const Json& a, const Json& b) {
  const auto noNumber = [](const Json& v) { return v.is_null() || (v.is_number_float() && std::isnan(v.get<double>())); };
  if (noNumber(a) && noNumber(b)) return true;
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type() || a.size() != b.size()) return a == b;
  if (a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Json fieldMapOf(const tarn::PowerProfileMessage& message) {
  return std::visit([](const auto& record) { return framework::toFieldMap(record); }, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::DravonMessage message;
  try {
    message = net::DravonWireFormat::decode(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const net::DravonMessage again = net::DravonWireFormat::decode(net::DravonWireFormat::encode(message));
  FUZZ_CHECK(again.messageType == message.messageType && again.isResponse == message.isResponse);
  FUZZ_CHECK(same(again.payload, message.payload));

  try {
    const auto record = tarn::buildPowerProfileMessage(message.messageType, message.payload);
    const Json fields = fieldMapOf(record);
    const auto rebuilt = tarn::buildPowerProfileMessage(message.messageType, fields);
    FUZZ_CHECK(same(fieldMapOf(rebuilt), fields));
  } catch (const framework::RecordError&) {
  }
  return 0;
}
