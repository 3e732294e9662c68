// Power profile manager core: construction, the profile store and its lookups, profile ids, the
// evaluation task, the system-check gate, the event log, the message dispatch and the data log.

#include "tarn/dravon/Lindrow.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/data/PowerProfileProtocol.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

boost::asio::awaitable<std::optional<net::DravonMessage>> receiveGuarded(
    std::weak_ptr<bool> alive, Lindrow* self, nlohmann::ordered_json msg, std::string msgType,
    std::string clientId) {
    if (alive.expired()) co_return std::nullopt;
    auto op = self->_receivePPRequest(std::move(msg), std::move(msgType), std::move(clientId));
    co_return co_await std::move(op);
}

// A power stack's telemetry of one profile: the last record per held profile is kept.
boost::asio::awaitable<std::optional<net::DravonMessage>> takeTelemetry(std::weak_ptr<bool> alive,
                                                                         Lindrow* self,
                                                                         nlohmann::ordered_json msg) {
    if (!alive.expired()) self->_takeTelemetry(std::move(msg));
    co_return std::nullopt;
}

// A data-log cell: texts bare, everything else in its text form (framework::reprText).
template <class V>
std::string cellText(const V& value) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
        return value ? *value : std::string(framework::kNoneText);
    } else {
        return framework::record_detail::textValue(value);
    }
}

bool excludedFromLog(std::string_view name) {
    return std::find(Lindrow::_LOG_EXCLUDING_VALUES.begin(), Lindrow::_LOG_EXCLUDING_VALUES.end(),
                     name) != Lindrow::_LOG_EXCLUDING_VALUES.end();
}

std::string joinCells(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ';';
        out += cells[i];
    }
    return out;
}

}  // namespace

PowerProfileAction Lindrow::_POWER_PROFILE_STATUS_MATCH(ProfileStatus status) {
    return status == ProfileStatus::SHUTDOWN ? PowerProfileAction::TERMINATE
                                             : PowerProfileAction::UPDATE;
}

const std::vector<std::string>& Lindrow::_LOG_FIELDS() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> out;
        for (std::string_view name : framework::record_detail::memberNames<PowerProfile>())
            if (!excludedFromLog(name)) out.emplace_back(name);
        return out;
    }();
    return fields;
}

const std::vector<std::string>& Lindrow::_LOG_EMPTY_LINES() {
    static const std::vector<std::string> cells = [] {
        std::vector<std::string> out{"No", "Active", "PowerProfile"};
        if (_LOG_FIELDS().size() > out.size()) out.resize(_LOG_FIELDS().size());
        return out;
    }();
    return cells;
}

Lindrow::Lindrow(framework::Loop& loop, Horbel& horbel, domain::PowerLimiter& powerLimiter,
                 net::DravonWebsocketServerInterface& wsServer, framework::Router& router,
                 std::uint32_t seed)
    : loop_(loop),
      _horbel(horbel),
      _powerLimiter(powerLimiter),
      _logger(framework::getLogger(CONTROL_HUB_LOGGER_NAME)->child("Lindrow")),
      _router(router),
      _dataLogger(framework::getLogger("PowerProfileData")),
      _wsServer(wsServer),
      random_(seed),
      alive_(std::make_shared<bool>(true)) {
    const std::weak_ptr<bool> alive = alive_;
    _wsServer.addProtocolCallback(
        [this, alive](Json msg, std::string msgType, std::string clientId) {
            return receiveGuarded(alive, this, std::move(msg), std::move(msgType),
                                  std::move(clientId));
        },
        std::vector<std::string>(POWER_PROFILE_PROTOCOL.begin(), POWER_PROFILE_PROTOCOL.end()));
    _wsServer.addProtocolCallback(
        [this, alive](Json msg, std::string, std::string) {
            return takeTelemetry(alive, this, std::move(msg));
        },
        {std::string(POWER_STACK_TELEMETRY)});
    _evalEvent = std::make_unique<framework::AsyncEvent>(loop_);
    _powerLimiter.provideEvaluationEventAccess(_evalEvent.get());
    _startEvaluationTask();
    _horbel.addRoutingUpdatedEvent(_evalEvent.get());
    _router.registerHandler<SystemCheckMsg>([this, alive](const SystemCheckMsg& msg) {
        if (!alive.expired()) _performSystemCheck(msg);
    });
    _systemChecker = std::make_unique<SystemChecker>(loop_, _wsServer, _horbel);
}

Lindrow::~Lindrow() {
    alive_.reset();
    _renotifyWakeUp.cancel();
    if (_powerProfileMaintainerTsk) _powerProfileMaintainerTsk->cancel();
    _powerLimiter.provideEvaluationEventAccess(nullptr);
    _horbel.addRoutingUpdatedEvent(nullptr);
}

bool Lindrow::enabled(LogLevel level) const { return _logger->isEnabledFor(level); }

void Lindrow::write(LogLevel level, std::string_view topic, std::string_view msg) const {
    _logger->log(level, fmt::format("[{}];{:>20};{}", framework::logLevelName(level),
                                    topic.empty() ? std::string_view("Lindrow") : topic, msg));
}

void Lindrow::_startEvaluationTask() {
    _powerProfileMaintainerTsk = framework::Task::create(loop_, _profileEvaluatorRunner());
    _powerProfileMaintainerTsk->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

boost::asio::awaitable<void> Lindrow::_profileEvaluatorRunner() {
    for (;;) {
        {
            auto wait = _evalEvent->wait();
            co_await std::move(wait);
        }
        _evalEvent->clear();
        try {
            auto pass = _maintainPowerProfiles();
            co_await std::move(pass);
        } catch (...) {
            if (framework::isCancellation(std::current_exception())) throw;
            // One failed pass must not end the evaluation for good: the next wake-up runs again.
            try {
                throw;
            } catch (const std::exception& e) {
                _logEvent(LogLevel::Error, {}, "Maintenance pass failed: %s", e.what());
            } catch (...) {
                _logEvent(LogLevel::Error, {}, "Maintenance pass failed");
            }
        }
    }
}

Lindrow::ProfilePtr Lindrow::_getProfileByID(const std::string& profileId) const {
    for (const auto& [consumer, profile] : _powerProfiles)
        if (profile && profile->id == profileId) return profile;
    return nullptr;
}

std::vector<Lindrow::ProfilePtr> Lindrow::_getActiveProfiles() const {
    std::vector<ProfilePtr> out;
    for (const auto& [consumer, profile] : _powerProfiles)
        if (profile) out.push_back(profile);
    return out;
}

std::string Lindrow::_generateSafeProfileId() {
    std::vector<std::string> taken;
    for (const auto& [consumer, profile] : _powerProfiles)
        if (profile) taken.push_back(profile->id);
    // The first 8 digits of a version-4 UUID are all random bits.
    for (;;) {
        const std::string candidate = fmt::format("{:08x}", static_cast<std::uint32_t>(random_()));
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
    }
}

void Lindrow::_takeTelemetry(Json msg) {
    const auto id = msg.find("profileId");
    if (id == msg.end() || !id->is_string()) return;
    const std::string profileId = id->get<std::string>();
    // Only for a profile the hub holds: the map never outgrows the profiles.
    if (!_getProfileByID(profileId)) return;
    _lastTelemetry.insert_or_assign(profileId, std::move(msg));
}

const Lindrow::Json* Lindrow::lastTelemetry(const std::string& profileId) const {
    auto it = _lastTelemetry.find(profileId);
    return it == _lastTelemetry.end() ? nullptr : &it->second;
}

void Lindrow::_performSystemCheck(const SystemCheckMsg& msg) {
    const bool anyProfile = std::any_of(_powerProfiles.begin(), _powerProfiles.end(),
                                        [](const auto& entry) { return entry.second != nullptr; });
    if (anyProfile) {
        _logEvent(LogLevel::Error, {},
                  "Not possible to run system check! Make sure that there is no active power "
                  "profile!");
        return;
    }
    (void)_systemChecker->runCheck(msg.checkType);
}

boost::asio::awaitable<std::optional<net::DravonMessage>> Lindrow::_receivePPRequest(
    Json msg, std::string msgType, std::string clientId) {
    auto reply = [](const PowerProfileResponse& response) {
        return std::optional<net::DravonMessage>(
            net::DravonMessage{std::string(framework::recordTypeName<PowerProfileResponse>()),
                               framework::toFieldMap(response), true});
    };
    if (msgType == framework::recordTypeName<PowerProfileRequest>()) {
        PowerProfileRequest request = buildRecord<PowerProfileRequest>(msg);
        const auto action = request.action.member();
        if (action != PowerProfileAction::CREATE && action != PowerProfileAction::UPDATE &&
            action != PowerProfileAction::TERMINATE)
            co_return std::nullopt;
        // A client speaks for its own consumers only.
        if (getClientFromServiceId(request.consumerId) != clientId) {
            _logEvent(LogLevel::Warning, clientId,
                      "Client " + clientId + " sent a request for consumer " + request.consumerId +
                          " that it does not host. Refused.");
            co_return reply(PowerProfileResponse{
                .serviceId = request.consumerId,
                .profileId = request.profileId.value_or(std::string()),
                .state = PowerProfileResponseCode::REQUEST_INVALID});
        }
        if (action == PowerProfileAction::CREATE) {
            auto op = requestNewPowerProfile(std::move(request));
            co_return reply(co_await std::move(op));
        }
        if (action == PowerProfileAction::UPDATE) {
            auto op = updatePowerProfile(std::move(request));
            co_return reply(co_await std::move(op));
        }
        auto op = clearPowerProfile(std::move(request));
        co_return reply(co_await std::move(op));
    }
    if (msgType == framework::recordTypeName<PowerProfileSwitchResponse>()) {
        auto op = _receivePowerProfileSwitchResponse(buildRecord<PowerProfileSwitchResponse>(msg),
                                                     std::move(clientId));
        co_await std::move(op);
    } else if (msgType == framework::recordTypeName<PowerProfileSourceResponse>()) {
        auto op = _receivePowerProfileSourceResponse(buildRecord<PowerProfileSourceResponse>(msg),
                                                     std::move(clientId));
        co_await std::move(op);
    }
    co_return std::nullopt;
}

std::vector<std::string> Lindrow::dataCells(const PowerProfile& profile) {
    std::vector<std::string> cells;
    cells.reserve(_LOG_FIELDS().size());
    boost::mp11::mp_for_each<framework::record_detail::Members<PowerProfile>>([&](auto m) {
        if (excludedFromLog(m.name)) return;
        cells.push_back(cellText(profile.*m.pointer));
    });
    return cells;
}

void Lindrow::_updateDataLoggerHeader() {
    std::vector<std::string> first{"", "", ""};
    std::vector<std::string> second{"Date", "Time", "RngTime"};
    const auto& fields = _LOG_FIELDS();
    for (const auto& [consumer, profile] : _powerProfiles) {
        first.push_back(consumer);
        for (std::size_t i = 1; i < fields.size(); ++i) first.emplace_back();
        second.insert(second.end(), fields.begin(), fields.end());
    }
    _dataLogger->setHeader(joinCells(first) + "\n" + joinCells(second));
}

void Lindrow::_logDataLine() {
    std::vector<std::string> cells;
    for (const auto& [consumer, profile] : _powerProfiles) {
        if (profile) {
            auto block = dataCells(*profile);
            cells.insert(cells.end(), std::make_move_iterator(block.begin()),
                         std::make_move_iterator(block.end()));
        } else {
            cells.insert(cells.end(), _LOG_EMPTY_LINES().begin(), _LOG_EMPTY_LINES().end());
        }
    }
    _dataLogger->info(joinCells(cells));
}

}  // namespace tarn
