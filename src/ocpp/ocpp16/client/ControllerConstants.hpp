#pragma once
// The words and mapping tables of the OCPP controller: controller states, connector status and
// error-code words, protocol versions, limits and system paths, and the tables that map the
// charge point controller's states, errors and end causes to them. The protocol client reads
// them; OcppController derives from this, so OcppController::X names them too. The tables are
// defined in ControllerConstants.cpp.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ocpp {

struct ControllerConstants {
    // --- controller states (the value of READY is not its name)
    static constexpr std::string_view INIT = "INIT";
    static constexpr std::string_view READY = "OCPP_READY";
    static constexpr std::string_view CS_AVAILABLE = "CS_AVAILABLE";
    static constexpr std::string_view CS_REJECTED = "CS_REJECTED";
    static constexpr std::string_view CS_RUNNING = "CS_RUNNING";
    static constexpr std::string_view CS_OFFLINE = "CS_OFFLINE";
    static constexpr std::string_view CS_LOST = "CS_LOST";
    static constexpr std::string_view STOPPED = "STOPPED";

    // --- connector status words
    static constexpr std::string_view CST_AVAILABLE = "Available";
    static constexpr std::string_view CST_OCCUPIED = "Occupied";
    static constexpr std::string_view CST_PREPARING = "Preparing";
    static constexpr std::string_view CST_CHARGING = "Charging";
    static constexpr std::string_view CST_SUSPENDED_EV = "SuspendedEV";
    static constexpr std::string_view CST_SUSPENDED_EVSE = "SuspendedEVSE";
    static constexpr std::string_view CST_FINISHING = "Finishing";
    static constexpr std::string_view CST_RESERVED = "Reserved";
    static constexpr std::string_view CST_UNAVAILABLE = "Unavailable";
    static constexpr std::string_view CST_FAULTED = "Faulted";

    // --- error-code words (EMERGENCY_STOP_ERROR carries "EmergencyStopActive")
    static constexpr std::string_view CONNECTOR_LOCK_FAILURE = "ConnectorLockFailure";
    static constexpr std::string_view EV_COMMUNICATION_ERROR = "EVCommunicationError";
    static constexpr std::string_view GROUND_FAILURE = "GroundFailure";
    static constexpr std::string_view HIGH_TEMPERATURE = "HighTemperature";
    static constexpr std::string_view INTERNAL_ERROR = "InternalError";
    static constexpr std::string_view LOCAL_LIST_CONFLICT = "LocalListConflict";
    static constexpr std::string_view MODE_3_ERROR = "Mode3Error";
    static constexpr std::string_view NO_ERROR = "NoError";
    static constexpr std::string_view OTHER_ERROR = "OtherError";
    static constexpr std::string_view EMERGENCY_STOP_ERROR = "EmergencyStopActive";
    static constexpr std::string_view OVER_CURRENT_FAILURE = "OverCurrentFailure";
    static constexpr std::string_view OVER_VOLTAGE = "OverVoltage";
    static constexpr std::string_view POWER_METER_FAILURE = "PowerMeterFailure";
    static constexpr std::string_view POWER_SWITCH_FAILURE = "PowerSwitchFailure";
    static constexpr std::string_view READER_FAILURE = "ReaderFailure";
    static constexpr std::string_view RESET_FAILURE = "ResetFailure";
    static constexpr std::string_view UNDER_VOLTAGE = "UnderVoltage";
    static constexpr std::string_view WEAK_SIGNAL = "WeakSignal";

    // --- protocol versions
    static constexpr std::string_view VERSION_15_JSON = "VERSION_15_JSON";
    static constexpr std::string_view VERSION_16_JSON = "VERSION_16_JSON";
    // The versions that run over the WebSocket link.
    static constexpr std::array<std::string_view, 2> WEBSOCKET{VERSION_15_JSON, VERSION_16_JSON};

    // --- further constants
    static constexpr int CONNECTORID_WHOLE_CHARGEBOX = 0;
    static constexpr double CAN_AUTHORIZE_READY_TIMEOUT = 300;
    static constexpr std::size_t MAX_NUMBER_OF_WHITELIST_ENTRIES = 15000;
    static constexpr double MAX_TIME_PACK_METER_VALUES = 0.003;
    static constexpr double MAX_TIME_SMARTCHARGINGPROFILECONVERSION = 0.002;
    static constexpr std::string_view SHUTDOWN_TASK_NAME = "OCPP-ShutdownTask";
    static constexpr int SHUTDOWN_CHECK_INTERVAL = 1;
    // The longest the shutdown waits for queued transaction requests and running transactions,
    // seconds; what is left then stays in the open-request file.
    static constexpr double SHUTDOWN_MAX_WAIT = 60.0;
    static constexpr std::string_view SEND_TIME_TASK_NAME = "OCPP-sendTimestampToServer";
    // The time synchronisation service's socket (a system path, resolved through Paths).
    static constexpr std::string_view TIME_SYNC_SERVER_PATH = "/run/timesync/timesync.sock";
    static constexpr double _TIME_SYNC_TIMEOUT = 3.0;
    static constexpr std::string_view AUTHORIZATION_CACHE_FILE = "/data/AuthorizationCache.json";
    static constexpr std::string_view LOCAL_LIST_FILE = "/data/currentLocalList.json";
    // Hardware events held back before the first boot beyond this drop the oldest.
    static constexpr std::size_t MAX_PENDING_ROUTER_MESSAGES = 200;
    // Where the logs are and where the diagnostics archive is built (system paths).
    static constexpr std::string_view LOG_DIRECTORY = "/var/log/charger";
    static constexpr std::string_view DIAGNOSTICS_DIRECTORY = "/data/diagnostics";

    // --- mapping tables; a lookup takes a key and a fallback (lookup() below) and never fails.
    // A status entry of the generic-state tables: one status word, or the suspended pair
    // [CST_SUSPENDED_EV, CST_SUSPENDED_EVSE] whose side the plug's end cause decides.
    using StatusEntry = std::vector<std::string_view>;
    using StateTable = std::map<std::string, StatusEntry, std::less<>>;
    using WordTable = std::map<std::string_view, std::string_view, std::less<>>;
    using TransitionTable = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

    // Charge controller error index (domain::ErrorCodes) -> error-code word.
    static const std::map<int, std::string_view> MATCH_ERROR;
    // Error-code word -> the word sent over OCPP 1.5.
    static const WordTable MATCH_ERROR_OCPP_15_TO_16;
    static const StatusEntry SUSPENDED_PAIR;
    // Generic plug state -> connector status.
    static const StateTable MATCH_STATE_PLUGS_OCPP15;
    static const StateTable MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED;
    static const StateTable MATCH_STATE_PLUGS_OCPP16;
    static const StateTable MATCH_GENERIC_STATE_PLUGS_CHANGE_AVAILABILITY;
    // End causes (domain::ChargeEndCauses) after which a suspended connector is SuspendedEVSE.
    static const std::vector<std::string_view> SUSPENDED_EVSE_END_CAUSES;
    // Last reported status -> new statuses that are not reported after it.
    static const TransitionTable NOT_ALLOWED_OCPP_STATE_CHANGES;
    static const TransitionTable SUPPRESSED_OCPP_STATE_CHANGES;
    // Controller state -> status of connector 0.
    static const WordTable MATCH_STATE_CHARGE_POINT;
    // Charge end cause -> stop reason (domain::Sessions constants).
    static const std::map<std::string_view, std::string, std::less<>>
        MATCH_END_CAUSE_OCPP_STOP_REASON;

    template <class Table, class Key, class Fallback>
    static auto lookup(const Table& table, const Key& key, const Fallback& fallback) ->
        typename Table::mapped_type {
        const auto it = table.find(key);
        if (it == table.end()) return typename Table::mapped_type(fallback);
        return it->second;
    }
};

}  // namespace ocpp
