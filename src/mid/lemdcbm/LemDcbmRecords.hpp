#pragma once
// Records of the LEM DCBM billing meter's REST interface as the charger speaks it: the start
// requests (two API versions), the meter's transaction record with its reading, the logbook
// and the entries of the meter's error list. JSON names are the wire names.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mid {

// Start request of API version 2.
struct LegalStartTransactionRequest {
    std::string evse_id;
    std::string transaction_id;
    std::string client_id;
    int tariff_id = 0;
    std::string tt;
    std::string uv;
    std::string ud;
    int cable_id = 0;
    std::string user_data;
    int sc = 0;
};

// Start request of API version 1: no tariff text, user texts or display selection.
struct LegalStartTransactionRequestV1 {
    std::string evse_id;
    std::string transaction_id;
    std::string client_id;
    int tariff_id = 0;
    int cable_id = 0;
    std::string user_data;
};

using LegalStartRequest = std::variant<LegalStartTransactionRequest, LegalStartTransactionRequestV1>;

struct MeterSampleValue {
    std::string energy_unit;
    double energy_import_total_start = 0.0;
    double energy_import_total_stop = 0.0;
    double energy_import = 0.0;
    // Present power in W while the transaction runs (our meter's intermediate readings).
    std::optional<double> power;
};

struct MeterValue {
    std::string timestamp_start;
    std::string timestamp_stop;
    double transaction_duration = 0.0;
    // True for an intermediate reading, false for the final one; none when the meter left it out.
    std::optional<bool> intermediate_read;
    MeterSampleValue sample_value;
};

struct LegalLastTransactionResponse {
    std::string transaction_id;
    MeterValue meter_value;
};

struct LogbookEntry {
    int event_code = 0;
    std::string timestamp;
    std::string text;
};

struct LogbookResponse {
    std::vector<LogbookEntry> logbook;
};

// One entry of the meter's error list: an error with its message, or a status flag.
struct LemDcbmErrorEntry {
    enum class Kind { Error, Status };
    Kind kind = Kind::Error;
    std::string name;
    std::string message;

    bool operator==(const LemDcbmErrorEntry& other) const {
        return kind == other.kind && name == other.name;
    }
};

struct LemDcbmErrors {
    static const LemDcbmErrorEntry NO_CONNECTION_TO_DEVICE;
    static const LemDcbmErrorEntry METROLOGY_ERROR;
    static const LemDcbmErrorEntry MEMORY_ERROR;
    static const LemDcbmErrorEntry CLOCK_ERROR;
    static const LemDcbmErrorEntry TEMPERATURE_ERROR;
    // The entry of an error flag the meter names; unknown names keep their name.
    static LemDcbmErrorEntry fromName(const std::string& name);
};

struct LemDcbmStatus {
    static const LemDcbmErrorEntry TIME_SYNC_OK;
    static LemDcbmErrorEntry fromName(const std::string& name);
};

// "[NO_CONNECTION_TO_DEVICE, TIME_SYNC_OK]"
std::string errorListText(const std::vector<LemDcbmErrorEntry>& entries);

// Wire forms. Reading is strict about the fields the charger uses: a missing or mistyped one
// throws std::invalid_argument naming it.
nlohmann::ordered_json toJson(const LegalStartTransactionRequest& r);
nlohmann::ordered_json toJson(const LegalStartTransactionRequestV1& r);
nlohmann::ordered_json toJson(const LegalLastTransactionResponse& r);
LegalLastTransactionResponse transactionFromJson(const nlohmann::ordered_json& j);
LogbookResponse logbookFromJson(const nlohmann::ordered_json& j);

}  // namespace mid
