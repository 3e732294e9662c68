/*
 * Holds the known error and status entries and converts the meter's records to and from JSON.
 * Parsing goes through field, text and number, which throw std::invalid_argument naming the place
 * and the field; LemDcbmMeter turns that into its transport error. Writing leaves out optional
 * values that are not set, and parsing accepts their absence, so both directions must be changed
 * together.
 */
#include "mid/lemdcbm/LemDcbmRecords.hpp"

#include <stdexcept>

namespace mid {

using Json = nlohmann::ordered_json;

// A new constant here is recognised only once it is also listed in fromName. Code in other source
// files must not use these entries from its own static initialisers, since the order between files
// is not fixed.
const LemDcbmErrorEntry LemDcbmErrors::NO_CONNECTION_TO_DEVICE{
    LemDcbmErrorEntry::Kind::Error, "NO_CONNECTION_TO_DEVICE", "No connection to the meter"};
const LemDcbmErrorEntry LemDcbmErrors::METROLOGY_ERROR{LemDcbmErrorEntry::Kind::Error,
                                                       "METROLOGY_ERROR", "Metrology error"};
const LemDcbmErrorEntry LemDcbmErrors::MEMORY_ERROR{LemDcbmErrorEntry::Kind::Error, "MEMORY_ERROR",
                                                    "Memory error"};
const LemDcbmErrorEntry LemDcbmErrors::CLOCK_ERROR{LemDcbmErrorEntry::Kind::Error, "CLOCK_ERROR",
                                                   "Real-time clock error"};
const LemDcbmErrorEntry LemDcbmErrors::TEMPERATURE_ERROR{LemDcbmErrorEntry::Kind::Error,
                                                         "TEMPERATURE_ERROR", "Temperature error"};
const LemDcbmErrorEntry LemDcbmStatus::TIME_SYNC_OK{LemDcbmErrorEntry::Kind::Status,
                                                    "TIME_SYNC_OK", "Time synchronisation status"};

// A name that is not listed still gives an entry instead of being dropped: "FAN" becomes an error
// with the text "Meter error FAN".
LemDcbmErrorEntry LemDcbmErrors::fromName(const std::string& name) {
    for (const auto* known : {&NO_CONNECTION_TO_DEVICE, &METROLOGY_ERROR, &MEMORY_ERROR,
                              &CLOCK_ERROR, &TEMPERATURE_ERROR})
        if (known->name == name) return *known;
    return {LemDcbmErrorEntry::Kind::Error, name, "Meter error " + name};
}

LemDcbmErrorEntry LemDcbmStatus::fromName(const std::string& name) {
    // The same fallback as for errors, but with Kind::Status, which keeps a status flag apart from
    // an error of the same name.
    if (name == TIME_SYNC_OK.name) return TIME_SYNC_OK;
    return {LemDcbmErrorEntry::Kind::Status, name, "Meter status " + name};
}

// Joins the names only, without kinds or texts: two entries give "[CLOCK_ERROR, MEMORY_ERROR]", an
// empty list "[]".
std::string errorListText(const std::vector<LemDcbmErrorEntry>& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i].name;
    return text + "]";
}

// ordered_json keeps the keys in the order written here, so that is their order in the request
// body.
Json toJson(const LegalStartTransactionRequest& r) {
    return Json{{"evse_id", r.evse_id},     {"transaction_id", r.transaction_id},
                {"client_id", r.client_id}, {"tariff_id", r.tariff_id},
                {"tt", r.tt},               {"uv", r.uv},
                {"ud", r.ud},               {"cable_id", r.cable_id},
                {"user_data", r.user_data}, {"sc", r.sc}};
}

// The V1 request carries no tt, uv, ud or sc.
Json toJson(const LegalStartTransactionRequestV1& r) {
    return Json{{"evse_id", r.evse_id},     {"transaction_id", r.transaction_id},
                {"client_id", r.client_id}, {"tariff_id", r.tariff_id},
                {"cable_id", r.cable_id},   {"user_data", r.user_data}};
}

Json toJson(const LegalLastTransactionResponse& r) {
    const auto& v = r.meter_value;
    const auto& s = v.sample_value;
    Json sample{{"energy_unit", s.energy_unit},
                {"energy_import_total_start", s.energy_import_total_start},
                {"energy_import_total_stop", s.energy_import_total_stop},
                {"energy_import", s.energy_import}};
    // An unset power leaves the key out instead of writing null or 0, so "not reported" stays
    // distinct from zero when read back.
    if (s.power) sample["power"] = *s.power;
    Json value{{"timestamp_start", v.timestamp_start},
               {"timestamp_stop", v.timestamp_stop},
               {"transaction_duration", v.transaction_duration}};
    if (v.intermediate_read) value["intermediate_read"] = *v.intermediate_read;
    // Added last so that sample_value follows the optional intermediate_read in the output.
    value["sample_value"] = std::move(sample);
    return Json{{"transaction_id", r.transaction_id}, {"meter_value", std::move(value)}};
}

namespace {

// Returns a reference into j, so j must outlive the result. A key that holds null counts as
// present; the typed helpers below then reject it. A missing key reads like "meter_value: missing
// timestamp_stop".
const Json& field(const Json& j, const char* name, const char* where) {
    if (!j.is_object()) throw std::invalid_argument(std::string(where) + ": expected an object");
    auto it = j.find(name);
    if (it == j.end()) throw std::invalid_argument(std::string(where) + ": missing " + name);
    return *it;
}

std::string text(const Json& j, const char* name, const char* where) {
    const auto& v = field(j, name, where);
    // A transaction_id of 42 is thus read as "42", whereas fractions, booleans and null throw.
    if (v.is_string()) return v.get<std::string>();
    // Identifiers may come as numbers; their text is the identifier.
    if (v.is_number_integer()) return v.dump();
    throw std::invalid_argument(std::string(where) + ": " + name + " is no text");
}

double number(const Json& j, const char* name, const char* where) {
    const auto& v = field(j, name, where);
    // Integers pass as well and are widened, so 5 reads as 5.0; a number written as a string
    // throws.
    if (!v.is_number()) throw std::invalid_argument(std::string(where) + ": " + name + " is no number");
    return v.get<double>();
}

}  // namespace

// One missing or mistyped required field throws, so a partly filled record is not returned.
LegalLastTransactionResponse transactionFromJson(const Json& j) {
    LegalLastTransactionResponse r;
    r.transaction_id = text(j, "transaction_id", "transaction");
    const auto& v = field(j, "meter_value", "transaction");
    r.meter_value.timestamp_start = text(v, "timestamp_start", "meter_value");
    r.meter_value.timestamp_stop = text(v, "timestamp_stop", "meter_value");
    r.meter_value.transaction_duration = number(v, "transaction_duration", "meter_value");
    // v is known to be an object by now, as the text calls above would have thrown. Absent and
    // null both leave the optional unset, and applyReading takes that as an intermediate reading.
    if (auto it = v.find("intermediate_read"); it != v.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw std::invalid_argument("meter_value: intermediate_read is no boolean");
        r.meter_value.intermediate_read = it->get<bool>();
    }
    const auto& s = field(v, "sample_value", "meter_value");
    auto& sample = r.meter_value.sample_value;
    sample.energy_unit = text(s, "energy_unit", "sample_value");
    sample.energy_import_total_start = number(s, "energy_import_total_start", "sample_value");
    sample.energy_import_total_stop = number(s, "energy_import_total_stop", "sample_value");
    sample.energy_import = number(s, "energy_import", "sample_value");
    // Power is the one optional sample value; null counts as absent, but another non-number
    // throws.
    if (auto it = s.find("power"); it != s.end() && !it->is_null()) {
        if (!it->is_number()) throw std::invalid_argument("sample_value: power is no number");
        sample.power = it->get<double>();
    }
    return r;
}

LogbookResponse logbookFromJson(const Json& j) {
    LogbookResponse r;
    const auto& list = field(j, "logbook", "logbook answer");
    if (!list.is_array()) throw std::invalid_argument("logbook answer: logbook is no list");
    // An entry without an integer event_code rejects the whole logbook, while an empty list gives
    // an empty result.
    for (const auto& entry : list) {
        LogbookEntry e;
        const auto& code = field(entry, "event_code", "logbook entry");
        if (!code.is_number_integer())
            throw std::invalid_argument("logbook entry: event_code is no integer");
        e.event_code = code.get<int>();
        // Timestamp and text are only extras: if missing or of another type they keep their
        // defaults and the entry still counts. The field call above has already proved that entry
        // is an object.
        if (auto it = entry.find("timestamp"); it != entry.end() && it->is_string())
            e.timestamp = it->get<std::string>();
        if (auto it = entry.find("text"); it != entry.end() && it->is_string())
            e.text = it->get<std::string>();
        r.logbook.push_back(std::move(e));
    }
    return r;
}

}  // namespace mid
