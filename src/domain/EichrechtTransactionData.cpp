/*
 * Converts a signing meter's transaction data to and from JSON, and reads or masks the signed OCMF
 * text inside it. Reading first lifts older stored objects to the present shape, then takes the
 * same described member list that writing uses. The OCMF functions cut the text alike: the JSON
 * payload is what lies between its first and last '|'. The log text goes through the masking,
 * whereas the JSON form keeps the signed text as it is.
 */
#include "domain/EichrechtTransactionData.hpp"

#include "domain/detail/DescribedJson.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/ValueText.hpp"

namespace domain {

// Both JSON conversions work from this list, so a new member needs an entry here; toLogText names
// its members by hand.
BOOST_DESCRIBE_STRUCT(EichrechtTransactionData, (),
                      (midTransactionId, unit, transactionEnergy, power, currentEnergy,
                       currentTimestamp, beginEnergy, beginTimestamp, endEnergy, endTimestamp,
                       transactionRunningTime, ocmfData, publicKey))

void to_json(nlohmann::ordered_json& j, const EichrechtTransactionData& data) {
    j = detail::describedToJson(data);
}

void from_json(const nlohmann::ordered_json& j, EichrechtTransactionData& data) {
    // Example: {"signedData": "S"} is read as ocmfData "S" and unit "Wh". An object with both
    // texts keeps its ocmfData, and signedData is dropped.
    const bool earlierForm =
        j.is_object() && (j.contains("signedData") || !j.contains("unit") || !j.contains("ocmfData"));
    if (!earlierForm) return detail::describedFromJson(j, data, "EichrechtTransactionData");
    nlohmann::ordered_json upgraded = j;
    nlohmann::ordered_json signedData = "";
    if (auto it = upgraded.find("signedData"); it != upgraded.end()) {
        signedData = std::move(*it);
        upgraded.erase("signedData");
    }
    if (!upgraded.contains("ocmfData")) upgraded["ocmfData"] = std::move(signedData);
    if (!upgraded.contains("unit")) upgraded["unit"] = "Wh";
    detail::describedFromJson(upgraded, data, "EichrechtTransactionData");
}

namespace {

// Walks nested arrays and objects and replaces the value of each key spelled exactly "ID",
// whatever its type; a null stays null.
void maskIdentifiers(nlohmann::ordered_json& value) {
    if (value.is_array()) {
        for (auto& item : value) maskIdentifiers(item);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "ID") {
            if (!it.value().is_null()) it.value() = "***";
        } else {
            maskIdentifiers(it.value());
        }
    }
}

}  // namespace

bool ocmfEndsTransaction(std::string_view ocmf) {
    const auto first = ocmf.find('|');
    const auto last = ocmf.rfind('|');
    // Fewer than two separators leave no payload. In "OCMF|{}|x" they sit at 4 and 7, so the
    // substr below takes the 2 characters from 5.
    if (first == std::string_view::npos || last == first) return false;
    const auto payload = framework::parseJson<nlohmann::ordered_json>(
        ocmf.substr(first + 1, last - first - 1), false);
    if (!payload.is_object()) return false;
    const auto readings = payload.find("RD");
    if (readings == payload.end() || !readings->is_array() || readings->empty()) return false;
    // The last list element alone decides: "B" then "E" gives true, "E" then "B" false.
    const auto& reading = readings->back();
    if (!reading.is_object()) return false;
    const auto kind = reading.find("TX");
    if (kind == reading.end() || !kind->is_string()) return false;
    const auto& tx = kind->get_ref<const std::string&>();
    return tx == "E" || tx == "L" || tx == "R" || tx == "A" || tx == "P";
}

std::string maskOcmfIdentifier(std::string_view ocmf) {
    if (ocmf.empty()) return {};
    const auto first = ocmf.find('|');
    const auto last = ocmf.rfind('|');
    if (first == std::string_view::npos || last == first) return "<OCMF text not readable>";
    auto payload = framework::parseJson<nlohmann::ordered_json>(
        ocmf.substr(first + 1, last - first - 1), false);
    if (payload.is_discarded()) return "<OCMF text not readable>";
    maskIdentifiers(payload);
    // Head and signature are copied unchanged while the payload is written anew, so the signature
    // need not match the logged text. Without the replace handler, dump() would throw on invalid
    // UTF-8.
    return std::string(ocmf.substr(0, first + 1)) +
           payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           std::string(ocmf.substr(last));
}

std::string toLogText(const EichrechtTransactionData& d) {
    using framework::floatText;
    using framework::quotedText;
    return "EichrechtTransactionData(midTransactionId=" + quotedText(d.midTransactionId) +
           ", unit=" + quotedText(d.unit) + ", transactionEnergy=" + floatText(d.transactionEnergy) +
           ", power=" + floatText(d.power) + ", currentEnergy=" + floatText(d.currentEnergy) +
           ", currentTimestamp=" + floatText(d.currentTimestamp) +
           ", beginEnergy=" + floatText(d.beginEnergy) +
           ", beginTimestamp=" + floatText(d.beginTimestamp) + ", endEnergy=" + floatText(d.endEnergy) +
           ", endTimestamp=" + floatText(d.endTimestamp) +
           ", transactionRunningTime=" + floatText(d.transactionRunningTime) +
           ", ocmfData=" + quotedText(maskOcmfIdentifier(d.ocmfData)) +
           ", publicKey=" + quotedText(d.publicKey) + ")";
}

}  // namespace domain
