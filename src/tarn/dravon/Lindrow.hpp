#pragma once
// The power profile manager of the control hub: grants power profiles to consumers, reserves
// and assigns power units the capability manager can route to them, asks the power stacks to
// link their units and the switch matrix to close the DC outputs of the routes, and runs an
// evaluation pass on every wake-up of its event that follows the grid power, switches profiles
// to active, adds and releases units, recomputes ranges and set-points and tells the clients
// what changed. It writes an event log and the data log "PowerProfileData".
//
// The constructor registers the protocol callback at the hub server, hands the evaluation event
// to the power limiter and to Horbel, starts the evaluation task and registers the system-check
// handler at the router. Everything runs on the hub's loop; work interleaves only at awaits.
//
// Beyond the bare protocol: a request may only name a consumer of its sending client; answers
// count only from clients the profile has asked and only for the units or outputs they host. A
// failing pass, profile turn or send is logged and the rest goes on.

#include "domain/hub/PowerLimiter.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonMessage.hpp"
#include "tarn/data/PowerProfileAction.hpp"
#include "tarn/data/PowerProfileRequest.hpp"
#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/data/PowerProfileSourceResponse.hpp"
#include "tarn/data/PowerProfileSwitchResponse.hpp"
#include "tarn/dravon/PowerProfile.hpp"
#include "tarn/dravon/ServiceAssignment.hpp"
#include "tarn/dravon/SystemCheckMsg.hpp"
#include "tarn/dravon/SystemChecker.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
class Loop;
class Router;
class Task;
}  // namespace framework

namespace net {
class DravonWebsocketServerInterface;
}

namespace tarn {

class Horbel;

class Lindrow {
  public:
    using Json = nlohmann::ordered_json;
    using ProfilePtr = std::shared_ptr<PowerProfile>;
    // Consumer id -> its profile, or null once it has ended; entries are never removed.
    using Store = framework::OrderedMap<std::string, ProfilePtr>;
    using SetPoints = framework::OrderedMap<std::string, double>;

    static constexpr double _ADD_NEW_POWER_UNIT_HYSTERESIS = 0.95;
    static constexpr double _REMOVE_OBSOLETE_POWER_UNIT_HYSTERESIS = 0.92;
    static constexpr double PROFILE_TERMINATION_TIMEOUT = 30.0;  // s
    // A profile still waiting for power repeats its source requests at most this often: every
    // source response wakes the evaluation, so repeating at once would bounce requests and
    // answers between hub and stack as fast as the link carries them.
    static constexpr double INITIALIZING_RENOTIFY_INTERVAL = 1.0;  // s
    static constexpr std::array<std::string_view, 3> _LOG_EXCLUDING_VALUES{
        "consumerId", "lastPowerProfileSourceResponses", "lastPowerProfileSwitchResponses"};
    // The action for a client that already has an entry.
    static PowerProfileAction _POWER_PROFILE_STATUS_MATCH(ProfileStatus status);
    // The profile's field names in declaration order, without _LOG_EXCLUDING_VALUES.
    static const std::vector<std::string>& _LOG_FIELDS();
    // The block of a consumer without profile: "No", "Active", "PowerProfile", then empty cells.
    static const std::vector<std::string>& _LOG_EMPTY_LINES();

    // `seed` seeds the profile id generator.
    Lindrow(framework::Loop& loop, Horbel& horbel, domain::PowerLimiter& powerLimiter,
            net::DravonWebsocketServerInterface& wsServer, framework::Router& router,
            std::uint32_t seed = std::random_device{}());
    ~Lindrow();
    Lindrow(const Lindrow&) = delete;
    Lindrow& operator=(const Lindrow&) = delete;

    // ------------------------------------------------ core
    ProfilePtr _getProfileByID(const std::string& profileId) const;
    // Every held profile in store order, whatever its status.
    std::vector<ProfilePtr> _getActiveProfiles() const;
    // 8 lowercase hex digits that no held profile has.
    std::string _generateSafeProfileId();
    void _performSystemCheck(const SystemCheckMsg& msg);
    // A power stack's telemetry record (PowerStackTelemetryData): kept, the last per profile.
    void _takeTelemetry(Json msg);
    const Json* lastTelemetry(const std::string& profileId) const;
    static constexpr std::string_view POWER_STACK_TELEMETRY = "PowerStackTelemetryData";

    // "[LEVEL];<topic right-aligned in 20, default Lindrow>;<msg>"; `args` fill printf-style
    // placeholders. Nothing is formatted when the level is off.
    template <class... A>
    void _logEvent(framework::LogLevel level, std::string_view topic, std::string_view msg,
                   const A&... args) const {
        if (!enabled(level)) return;
        if constexpr (sizeof...(A) == 0) {
            write(level, topic, msg);
        } else {
            write(level, topic, framework::formatPrintf(msg, args...));
        }
    }
    bool enabled(framework::LogLevel level) const;

    // ------------------------------------------------ ranges and set-points (never wait)
    void _adjustHardwareRanges(PowerProfile& profile);
    bool _adjustAssignedRanges(PowerProfile& profile);
    static SetPoints _getSetPointFromProfile(const PowerProfile& profile);
    // (relevantRangesChanged, presentUnitsChanged)
    std::pair<bool, bool> _adjustPresentRanges(PowerProfile& profile);
    bool _adjustAcProfileRanges(PowerProfile& profile);

    // ------------------------------------------------ assignment
    // True when a power unit entered or left assignedPowerUnits.
    bool _updateAssignedServices(const std::string& consumer, ServiceAssignment action,
                                 const std::string& service,
                                 const std::optional<std::string>& routedVia = std::nullopt);

    // ------------------------------------------------ notifications
    boost::asio::awaitable<void> _notifyVelkars(ProfilePtr profile);
    boost::asio::awaitable<void> _notifyMirelts(ProfilePtr profile);
    boost::asio::awaitable<void> _notifySorvald(ProfilePtr profile);

    // ------------------------------------------------ consumer requests
    boost::asio::awaitable<PowerProfileResponse> requestNewPowerProfile(
        PowerProfileRequest request);
    boost::asio::awaitable<PowerProfileResponse> clearPowerProfile(PowerProfileRequest request);
    void _deleteProfileAfterTimeout(const ProfilePtr& profile);
    boost::asio::awaitable<PowerProfileResponse> updatePowerProfile(PowerProfileRequest request);
    boost::asio::awaitable<std::optional<net::DravonMessage>> _receivePPRequest(
        Json msg, std::string msgType, std::string clientId);

    // ------------------------------------------------ answers of stacks and switch matrix
    boost::asio::awaitable<void> _receivePowerProfileSourceResponse(PowerProfileSourceResponse msg,
                                                                    std::string clientId);
    boost::asio::awaitable<void> _receivePowerProfileSwitchResponse(PowerProfileSwitchResponse msg,
                                                                    std::string clientId);

    // ------------------------------------------------ maintenance
    // Whom a profile's maintenance turn tells of its change: the consumer (the profile response)
    // and the stacks (their source requests).
    struct Notify {
        bool sorvald = false;
        bool velkars = false;
        Notify& operator|=(Notify other) {
            sorvald = sorvald || other.sorvald;
            velkars = velkars || other.velkars;
            return *this;
        }
    };
    Notify _maintainActiveProfile(PowerProfile& profile);
    boost::asio::awaitable<void> _evaluatePowerUnitRelease(
        ProfilePtr activeProfile, std::vector<std::string> unitsToBeReleased);
    boost::asio::awaitable<void> _maintainPowerProfiles();

    // ------------------------------------------------ data log
    void _updateDataLoggerHeader();
    void _logDataLine();
    // The cells of one profile's block.
    static std::vector<std::string> dataCells(const PowerProfile& profile);

    // ------------------------------------------------ inspection
    const Store& powerProfiles() const { return _powerProfiles; }
    framework::AsyncEvent& evalEvent() { return *_evalEvent; }
    SystemChecker& systemChecker() { return *_systemChecker; }
    const std::shared_ptr<framework::Task>& evaluationTask() const {
        return _powerProfileMaintainerTsk;
    }

  private:
    void write(framework::LogLevel level, std::string_view topic, std::string_view msg) const;
    void _startEvaluationTask();
    boost::asio::awaitable<void> _profileEvaluatorRunner();
    // One profile's turn of the pass: decides whom to tell, then tells them once.
    boost::asio::awaitable<void> maintainProfile(std::string consumerId, ProfilePtr profile,
                                                 const domain::PowerLimiter::GridPowerMap& grid);
    bool _consumerGone(const std::string& consumerId, const PowerProfile& profile) const;
    boost::asio::awaitable<void> _terminateProfile(std::string consumerId, ProfilePtr profile);
    // Takes the consumer's grid power; true when it changed.
    bool _takeGridPower(PowerProfile& profile,
                        const domain::PowerLimiter::GridPowerMap& grid) const;
    Notify _maintainInitializingProfile(PowerProfile& profile,
                                        const domain::PowerLimiter::GridPowerMap& grid);
    // The assigned ranges and the power-flow server of a DC profile; true when its stacks are
    // due to be asked again.
    bool _prepareDcProfile(PowerProfile& profile);
    bool _unitPresentInOtherProfile(const PowerProfile& profile) const;
    // True once the profile's last source requests are INITIALIZING_RENOTIFY_INTERVAL old; until
    // then a wake-up for that time is set.
    bool _renotifyDue(const PowerProfile& profile);
    void _dropFreedProfile(const std::string& consumerId, const PowerProfile& profile);
    // The units of an active DC profile: those no longer granted, one more when the request
    // nears the hardware's limit, the last one when the others suffice.
    bool _followGrantedPowerUnits(PowerProfile& profile);
    bool _assignAnotherPowerUnit(PowerProfile& profile);
    void _releaseLastPowerUnit(PowerProfile& profile);
    domain::Range gridPowerOf(const domain::PowerLimiter::GridPowerMap& grid,
                              const std::string& consumerId, const std::string& topic) const;
    // Sends one record; a failed send is logged and false.
    // (Parameters by value: the coroutine outlives its caller's temporaries.)
    boost::asio::awaitable<bool> send(std::string recipient, std::string_view type, Json payload,
                                      std::string topic);

    framework::Loop& loop_;
    Horbel& _horbel;
    domain::PowerLimiter& _powerLimiter;
    Store _powerProfiles;
    std::shared_ptr<framework::Logger> _logger;
    framework::Router& _router;
    std::shared_ptr<framework::Logger> _dataLogger;
    net::DravonWebsocketServerInterface& _wsServer;
    std::unique_ptr<framework::AsyncEvent> _evalEvent;
    std::shared_ptr<framework::Task> _powerProfileMaintainerTsk;
    std::unique_ptr<SystemChecker> _systemChecker;
    std::mt19937 random_;
    // Profile id -> loop time of its last source requests; the delayed wake-up of a held-back
    // repetition.
    framework::OrderedMap<std::string, double> _lastVelkarNotification;
    // The last telemetry record of a power stack per held profile (its field map).
    framework::OrderedMap<std::string, Json> _lastTelemetry;
    framework::DelayedCall _renotifyWakeUp;
    std::shared_ptr<bool> alive_;
};

}  // namespace tarn
