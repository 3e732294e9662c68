#pragma once
// The meter-control unit's consumption-management side: the client of the consumption-management
// server (DCMS), one uplink per energy meter, and the accumulator that turns the uplinks'
// readings into the consumer's request and hands it to the client every second.
//
// Link to the server: our own JSON over WebSocket at "Interfaces/DCMS/CsAddress" (ws:// or
// wss://), kept up by the reconnecting client factory. Each request goes out as one text frame
//   {"consumerId": "...", "state": "RUNNING", "presentConsumption": [W L1, W L2, W L3],
//    "energy": {"energy": Wh, "energyExport": Wh}, "manufacturer": "...",
//    "zarvelVersion": "...", "protocolVersion": ...}
// while the link is up; what the server sends is logged. An address the factory cannot use is
// logged as an error and the unit runs without the link.
//
// The accumulator: present power per phase = the sum of the incremental meters' active power
// minus the decremental meters', averaged over the last `filterSize` readings (at least 1);
// energies summed with the same signs. While any meter is in CONNECTION_ERROR the request
// carries the fallback power (shared equally by the three phases), the state "FALLBACK", and the
// readings taken then do not enter the average. A meter whose last reading is older than two of
// its client's cycles as the client runs them (its pause and its last complete pass, at least
// READING_MAX_AGE, on the clock its client polls on) has fallen silent before its client gives
// up: it counts as in a connection error until it is read again. Until every meter has been
// read the request carries the fallback power with the state "STARTING". A meter's energies are
// those of its last reading: a meter without one counts with what it last gave (nothing before
// its first).

#include "framework/async/Loop.hpp"
#include "utils/modbus/client/ConnectionState.hpp"
#include "utils/modbus/client/Garvest.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
}  // namespace framework
namespace net {
class WebSocketReconnectingClientFactory;
}
namespace energymetering {
class ACEnergyMeter;
}
namespace utils {
class Wendrik;
}  // namespace utils

namespace processes {

// The consumer's present request as the client sends it.
struct DcmsRequest {
    std::string consumerId;
    // "STARTING" before the first reading, then "RUNNING" or "FALLBACK".
    std::string state = "STARTING";
    std::vector<double> presentConsumption;  // W per phase
    // "energy" and "energyExport" (the heartbeat's keys), Wh.
    std::map<std::string, double> energy;
};

struct DcmsClientSettings {
    std::string consumerId;
    nlohmann::ordered_json centralSystemURL = nullptr;
    nlohmann::ordered_json differenceThreshold = nullptr;
    nlohmann::ordered_json differenceIntegralThreshold = nullptr;
    std::string manufacturer;
    std::string zarvelVersion;
    nlohmann::ordered_json protocolVersion = nullptr;
};

class DcmsClient {
public:
    static constexpr const char* EVENT_LOGGER_NAME = "DCMSEvents";

    DcmsClient(framework::Loop& reactor, DcmsClientSettings settings);
    ~DcmsClient();
    DcmsClient(const DcmsClient&) = delete;
    DcmsClient& operator=(const DcmsClient&) = delete;

    // True while the link to the server is up.
    bool centralSystem() const;
    const DcmsRequest& dcmsRequest() const { return request_; }
    const std::shared_ptr<framework::Logger>& dcmsEventLogger() const { return eventLogger_; }
    const DcmsClientSettings& settings() const { return settings_; }

    // Takes the new request and sends it while the link is up.
    void updateRequest(DcmsRequest request);
    std::size_t requestsSent() const { return sent_; }

    struct Link;

private:
    DcmsClientSettings settings_;
    std::shared_ptr<framework::Logger> eventLogger_;
    DcmsRequest request_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<net::WebSocketReconnectingClientFactory> factory_;
    std::size_t sent_ = 0;
};

// One meter's link to the consumption management: it starts its Modbus client's polling and
// reads the meter's values.
class ModbusDCMSUplink {
public:
    ModbusDCMSUplink(std::shared_ptr<utils::Wendrik> client, std::shared_ptr<energymetering::ACEnergyMeter> meter,
                     std::string name, bool decremental);
    ~ModbusDCMSUplink();
    ModbusDCMSUplink(const ModbusDCMSUplink&) = delete;
    ModbusDCMSUplink& operator=(const ModbusDCMSUplink&) = delete;

    const std::string& name() const { return name_; }
    bool decremental() const { return decremental_; }
    utils::ConnectionState connectionState() const;
    // True once after each data pass in which the client read the meter.
    bool newReading();
    // When the client last read the meter (its loop's monotonic seconds); none before.
    std::optional<double> readingAt() const;
    // How old its reading may be before the meter counts as silent (s): two of the client's
    // cycles as it runs them (its pause and its last complete pass).
    double readingMaxAge() const;
    std::array<double, 3> presentPower() const;  // W per phase
    double energyImport() const;                 // Wh, all phases
    double energyExport() const;                 // Wh, all phases

private:
    std::shared_ptr<utils::Wendrik> client_;
    std::shared_ptr<energymetering::ACEnergyMeter> meter_;
    std::shared_ptr<framework::AsyncEvent> read_;
    std::string name_;
    bool decremental_;
};

class DCMSAccumulator {
public:
    static constexpr double SEND_INTERVAL = 1.0;  // s
    // Beyond any AC connection a meter measures (W per phase, either direction): no reading.
    static constexpr double MAX_PHASE_POWER = 1.0e6;
    // Two poll intervals of a meter's client whose passes take no time (s): a reading older
    // than that, and than two of the passes the client runs, is no reading.
    static constexpr double READING_MAX_AGE = 2.0 * utils::Garvest::LOOP_INTERVAL_OPERATION;

    // `uplinks` is the root's list itself (read at every pass). Starts its pass every second.
    DCMSAccumulator(framework::Loop& loop, DcmsClient& dcms,
                    const std::vector<std::unique_ptr<ModbusDCMSUplink>>& uplinks,
                    const nlohmann::ordered_json& filterSize, const nlohmann::ordered_json& fallbackPower);
    ~DCMSAccumulator();
    DCMSAccumulator(const DCMSAccumulator&) = delete;
    DCMSAccumulator& operator=(const DCMSAccumulator&) = delete;

    std::size_t filterSize() const { return filterSize_; }
    double fallbackPower() const { return fallbackPower_; }
    // One pass: read, filter, hand the request to the client.
    void pass();

private:
    void schedule();

    framework::Loop& loop_;
    DcmsClient& dcms_;
    const std::vector<std::unique_ptr<ModbusDCMSUplink>>& uplinks_;
    std::size_t filterSize_ = 1;
    double fallbackPower_ = 0.0;
    std::deque<std::array<double, 3>> readings_;
    // What each meter gave when last read, when it was a reading: all numbers, the power within
    // MAX_PHASE_POWER, the energy registers not below 0.
    struct Reading {
        std::array<double, 3> power;  // W per phase
        double energyImport;          // Wh
        double energyExport;          // Wh
    };
    static std::optional<Reading> readingOf(const ModbusDCMSUplink& uplink);
    // The last reading of each meter and when its client took it; not fresh when what it
    // gave since was no reading.
    struct Known {
        Reading reading;
        double at;
        bool fresh;
    };
    std::map<const ModbusDCMSUplink*, Known> lastReadings_;
    framework::DelayedCall timer_;
};

}  // namespace processes
