#pragma once
// The power profile manager on the capability manager of an all-in-one charger (serial 1234:
// stack 1234-PS0 with units 0 and 1, switch 1234-SC0 with outputs 0 and 1, DC plugs on client
// 1234), a fake hub server and a virtual loop. Requests and answers go through the dispatch as
// the hub server delivers them.

#include "domain/hub/PowerLimiter.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "tarn/data/PowerProfileProtocol.hpp"
#include "tarn/dravon/Lindrow.hpp"

#include "tarn_dravon/HorbelHarness.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::test {

inline constexpr const char* PLUG0 = "1234-Plug0";
inline constexpr const char* PLUG3 = "1234-Plug3";
inline constexpr const char* PU0 = "1234-PS0-PowerUnit0";
inline constexpr const char* PU1 = "1234-PS0-PowerUnit1";
inline constexpr const char* OUT0 = "1234-SC0-DCOut0";
inline constexpr const char* OUT1 = "1234-SC0-DCOut1";
inline constexpr const char* STACK = "1234-PS0";
inline constexpr const char* SWITCH = "1234-SC0";
inline constexpr const char* PLUGS = "1234";

inline Json unit(const std::string& id, domain::Range power, domain::Range current, domain::Range voltage = {150.0, 920.0},
                 double minCurrent = 1.0) {
    return {{"serviceId", id},         {"serviceStatus", "BOOT"},
            {"powerRange", {power.first, power.second}},
            {"voltageRange", {voltage.first, voltage.second}},
            {"currentRange", {current.first, current.second}},
            {"minRequiredCurrent", minCurrent}};
}

class LindrowBench {
  public:
    explicit LindrowBench(Json unit0 = unit(PU0, {0.0, 30000.0}, {0.0, 200.0}),
                          Json unit1 = unit(PU1, {0.0, 30000.0}, {0.0, 200.0}))
        : hub(HorbelHarness::allInOneConfig()) {
        hub.build();
        hub.boot(STACK, "POWER_STACK", {{PU0, unit0}, {PU1, unit1}});
        hub.boot(SWITCH, "SWITCH_CONTROL",
                 {{OUT0, outputCapability(OUT0, {OUT1})}, {OUT1, outputCapability(OUT1, {OUT0})}});
        hub.boot(PLUGS, "CONSUMER",
                 {{"1234-Plug0", plugCapability("1234-Plug0")},
                  {"1234-Plug4", plugCapability("1234-Plug4")},
                  {"1234-Plug3", plugCapability("1234-Plug3")},
                  {"1234-Plug1", plugCapability("1234-Plug1")}});
        lindrow = std::make_unique<Lindrow>(hub.loop, *hub.horbel, limiter, hub.server, router, 7);
        settle();
        hub.server.sent.clear();
        hub.log.clear();
    }

    // Runs what is ready (tasks, the evaluation passes) without moving the clock.
    void settle() {
        for (int i = 0; i < 50; ++i) hub.loop.runReady();
    }

    std::optional<net::DravonMessage> deliver(const std::string& clientId, const std::string& type,
                                              Json payload) {
        std::optional<net::DravonMessage> result;
        hub.server.run(call(*lindrow, clientId, type, std::move(payload), result));
        return result;
    }

    static Json request(const std::string& consumer, const std::string& action,
                        domain::Range current = {0.0, 100.0}, domain::Range power = {0.0, 20000.0},
                        std::optional<domain::Range> voltage = domain::Range{200.0, 500.0},
                        std::optional<std::string> profileId = std::nullopt) {
        PowerProfileRequest r{.consumerId = consumer,
                              .action = EnumText<PowerProfileAction>(action),
                              .requestCurrentRange = current,
                              .requestPowerRange = power,
                              .profileId = std::move(profileId),
                              .requestVoltageRange = voltage};
        return framework::toFieldMap(r);
    }

    PowerProfileResponse send(const std::string& consumer, const std::string& action,
                              domain::Range current = {0.0, 100.0}, domain::Range power = {0.0, 20000.0},
                              const std::string& client = PLUGS) {
        auto answer = deliver(client, "PowerProfileRequest", request(consumer, action, current, power));
        if (!answer) throw std::runtime_error("no answer");
        return buildRecord<PowerProfileResponse>(answer->payload);
    }

    struct StackReport {
        std::string state = "OK";
        std::vector<std::string> synchronizedUnits = {};
        std::vector<std::string> freeUnits = {};
        // unit -> (power, current)
        std::vector<std::pair<std::string, std::pair<domain::Range, domain::Range>>> present = {};
        domain::Range voltage = {150.0, 920.0};
    };
    void stackReports(const std::string& profileId, const StackReport& report,
                      const std::string& client = STACK) {
        PowerProfileSourceResponse r{.profileId = profileId,
                                     .profileState = EnumText<PowerProfileResponseCode>(report.state),
                                     .freeUnits = report.freeUnits,
                                     .synchronizedUnits = report.synchronizedUnits,
                                     .presentVoltageRange = report.voltage};
        for (const auto& [u, ranges] : report.present) {
            r.presentPowerRanges.insert_or_assign(u, ranges.first);
            r.presentCurrentRanges.insert_or_assign(u, ranges.second);
        }
        deliver(client, "PowerProfileSourceResponse", framework::toFieldMap(r));
    }
    void switchReports(const std::string& profileId, const std::vector<std::string>& outputs,
                       const std::string& state = "OK", const std::string& client = SWITCH) {
        PowerProfileSwitchResponse r{.profileId = profileId,
                                     .profileState = EnumText<PowerProfileResponseCode>(state)};
        for (const auto& o : outputs) r.presentDCOuts.insert_or_assign(o, std::nullopt);
        deliver(client, "PowerProfileSwitchResponse", framework::toFieldMap(r));
    }

    // Messages of `type` sent so far to `client`.
    std::vector<Json> sentTo(const std::string& client, const std::string& type) const {
        std::vector<Json> out;
        for (const auto& s : hub.server.sent)
            if (s.clientId == client && s.messageType == type) out.push_back(s.payload);
        return out;
    }

    Lindrow::ProfilePtr profileOf(const std::string& consumer) const {
        auto it = lindrow->powerProfiles().find(consumer);
        return it == lindrow->powerProfiles().end() ? nullptr : it->second;
    }

    HorbelHarness hub;
    domain::PowerLimiter limiter{100000.0};
    framework::Router router{hub.loop};
    std::unique_ptr<Lindrow> lindrow;

  private:
    static boost::asio::awaitable<void> call(Lindrow& lindrow, std::string clientId,
                                             std::string type, Json payload,
                                             std::optional<net::DravonMessage>& result) {
        auto op = lindrow._receivePPRequest(std::move(payload), std::move(type), std::move(clientId));
        result = co_await std::move(op);
    }
};

}  // namespace tarn::test
