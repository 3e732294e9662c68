/*
 * Turns plug states into queued light operations and holds the tables that decide which light a
 * state earns. The constructor starts the worker, picks the illumination profile and then queues
 * the back-end's set-up, which therefore runs ahead of anything ambrelReady or stateChanged queue
 * later. The LED units and their plug lists are shared by these operations without locking,
 * because the worker finishes one operation before it takes the next. In a profile each light
 * state carries a colour, its plug states and a priority, where the lower number wins;
 * getRGBStateForPlug applies that rule to one plug at a time.
 */
#include "utils/stateindication/Fendrix.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace utils {

using domain::PlugValues;

namespace {

// Puts the unit's name in place of the "{}" of the path pattern: "LEDUnit0" gives
// "Dispenser/StatusLight/LEDUnit0Plugs". The pattern must contain the placeholder, since its
// position is used without a check.
std::string unitPlugsKey(std::string_view unit) {
    constexpr std::string_view pattern = Fendrix::PLUG_PER_LED_UNIT_CONFIG_PATH;
    const auto at = pattern.find("{}");
    std::string key(pattern.substr(0, at));
    key += unit;
    key += pattern.substr(at + 2);
    return key;
}

std::string plugListText(const std::vector<std::string>& plugs) {
    std::vector<std::string> rendered;
    rendered.reserve(plugs.size());
    for (const auto& plug : plugs) rendered.push_back(framework::quotedText(plug));
    return framework::bracketList(rendered);
}

// Every error state of a plug shows the error light.
domain::StateGroup errorStates() {
    // S_ERROR_SOLVED is joined on separately, so a plug in that state still shows the error light
    // in both profiles.
    return domain::joined(PlugValues::ERROR_STATES, {PlugValues::S_ERROR_SOLVED});
}

// The states in which the cable carries voltage (the test voltage, the charge, its ramp-down,
// the welding check) show the charging light.
domain::StateGroup energizedStates() {
    return {PlugValues::S_CABLE_CHECK,  PlugValues::S_PRECHARGE, PlugValues::S_CURRENT_DEMAND,
            PlugValues::S_GRID_FEED_IN, PlugValues::S_SHUTDOWN,  PlugValues::S_WELDING_DETECTION};
}

}  // namespace

// The queue and the alive flag are built in the initializer list because the worker created in the
// body uses both.
Fendrix::Fendrix(framework::Environment& environment, std::shared_ptr<framework::Logger> logger,
                 const framework::ConfigBase& config, Hardware hardware)
    : loop_(*environment.reactor),
      _logger(std::move(logger)),
      _config(config),
      _router(*environment.router),
      hardware_(std::move(hardware)),
      _periodicUpdateRequired(std::make_unique<framework::AsyncEvent>(loop_)),
      _taskQueue(std::make_unique<framework::AsyncQueue<Operation>>(loop_)),
      alive_(std::make_shared<bool>(true)) {
    // This is the default update; a back-end's set-up may replace it, and stateChanged uses
    // whichever is installed when it is called.
    _updateRGBState = [this](std::string plug) { return _updateRGBStateAllPlugs(std::move(plug)); };
    _worker = framework::Task::create(loop_, _stateUpdateWorker());
    _worker->addDoneCallback(framework::handleTaskResultEndlessRunning);
    const auto profile = _config.getValue(ILLUMINATION_PROFILE_CONFIG_PATH);
    // Only the exact text "Profile2" selects the second profile. A missing value, another type or
    // a misspelling gives profile 1.
    profile_ = profile.is_string() && profile.get<std::string>() == ILLUMINATION_PROFILE_2
                   ? _setupProfile2AssignmentLogic()
                   : _setupProfile1AssignmentLogic();
    // Comes last so that the profile is complete before any back-end operation can be queued.
    _setupDriver(environment);
}

// The flag is cleared before the tasks are cancelled. A worker that unwinds later reads it through
// its own shared copy and so knows that the members are gone.
Fendrix::~Fendrix() {
    *alive_ = false;
    if (_worker) _worker->cancel();
    if (_periodicUpdateTask) _periodicUpdateTask->cancel();
}

void Fendrix::enqueue(Operation operation) {
    _taskQueue->put(std::move(operation));
}

void Fendrix::ambrelReady(domain::CPCInterface&, const domain::PlugMap& plugs) {
    // Only the address is kept, so the map must outlive this controller's use of it. It is set
    // before the check is queued, because the check looks plugs up through it.
    _plugs = &plugs;
    enqueue([this] { return _checkPlugLedConfigurationValidity(); });
}

void Fendrix::stateChanged(const std::string& plug, const std::string&) {
    // The lambda owns copies of the update function and the plug name, so replacing
    // _updateRGBState later does not change updates already waiting. The new state is not passed
    // on; the update gets only the plug name.
    enqueue([update = _updateRGBState, plug] { return update(plug); });
}

boost::asio::awaitable<void> Fendrix::_stateUpdateWorker() {
    // This local copy keeps the flag readable even when the coroutine frame outlives the
    // controller.
    const auto alive = alive_;
    for (;;) {
        auto next = _taskQueue->get();
        // The wait is outside the try block, so a cancellation that arrives while the queue is
        // empty ends the worker directly.
        Operation operation = co_await std::move(next);
        std::exception_ptr failure;
        try {
            // The operation stays in scope until its coroutine has finished, which keeps alive any
            // captured data that the coroutine still refers to.
            auto work = operation();
            co_await std::move(work);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // The flag is tested first because the logger below is a member and must not be touched
        // after destruction. A cancellation is passed on as well; if it were logged like other
        // failures, the loop would go on and the worker could not be stopped.
        if (!*alive || framework::isCancellation(failure)) std::rethrow_exception(failure);
        // One failing update must not leave the lights frozen until the process restarts.
        _logger->error("StateIndication: Light operation failed: " + framework::exceptionText(failure));
    }
}

void Fendrix::_setupDriver(framework::Environment& environment) {
    const auto type = _config.getValue(LED_TYPE_CONFIG_PATH);
    const std::string text = framework::valueText(type);
    _logger->info("StateIndication: Setting up type " + text + " LED driver");
    const auto member =
        type.is_string() ? stateIndicationTypeOf(type.get<std::string>()) : std::nullopt;
    if (!member) {
        // A typo in one setting must not stop the process: no back-end, the lights stay dark.
        const std::string message = "Invalid LED driver type configured " + text;
        _logger->error(message);
        framework::logToWarnings(message);
        return;
    }
    // Set-ups are queued, not run here, since they are coroutines and the constructor cannot await
    // them. A new driver type needs its own case, or nothing is queued for it.
    switch (*member) {
        case StateIndicationType::PCA9958_2X:
            enqueue([this] { return _setupDriversPCA99582x(); });
            break;
        case StateIndicationType::HD7883X_ETH:
            // The serial is copied into the operation, because the environment is only a reference
            // here and the set-up runs later.
            enqueue([this, serial = environment.deviceSerial] { return _setupDriversHD6783xEth(serial); });
            break;
        case StateIndicationType::CANopen:
            enqueue([this] { return _setupDriversCANopen(); });
            break;
        case StateIndicationType::ModbusSerial:
            enqueue([this] { return _setupDriversModbusSerial(); });
            break;
    }
}

// Walks the units already entered in _LEDUnits, so a back-end must register its units before
// calling this. A value that is not a list gives an empty plug list, and entries that are not
// strings are dropped.
void Fendrix::readPlugsPerLedUnit() {
    for (const auto& [unit, device] : _LEDUnits) {
        const auto value = _config.getValue(unitPlugsKey(unit));
        std::vector<std::string> plugs;
        if (value.is_array()) {
            for (const auto& plug : value)
                if (plug.is_string()) plugs.push_back(plug.get<std::string>());
        }
        // Assigned even when the list is empty, so a unit's earlier list does not survive a second
        // read.
        _ledUnitPerPlug[unit] = std::move(plugs);
    }
}

// Since it is queued after the back-end's set-up, it sees the units that set-up registered. With
// no units it reports nothing.
boost::asio::awaitable<void> Fendrix::_checkPlugLedConfigurationValidity() {
    for (const auto& [unit, device] : _LEDUnits) {
        std::vector<std::string> valid;
        std::vector<std::string> invalid;
        const auto it = _ledUnitPerPlug.find(unit);
        if (it != _ledUnitPerPlug.end()) {
            // A plug counts as valid when the live map holds a non-null entry for its name.
            for (const auto& plug : it->second) (plugValues(plug) ? valid : invalid).push_back(plug);
        }
        const std::string key = unitPlugsKey(unit);
        if (!invalid.empty())
            framework::logToWarnings("StateIndication: invalid " + key + " config - " +
                                     plugListText(invalid) +
                                     " not configured in Dispenser/Plugs/ConfiguredPlugs");
        // Accepted plugs are reported through the same warnings log as the rejected ones, so an
        // entry there does not by itself mean a problem.
        if (!valid.empty())
            framework::logToWarnings("StateIndication: config valid for " + plugListText(valid) +
                                     " in " + key);
    }
    // Nothing is awaited above; this statement is what makes the function a coroutine, so its body
    // runs only when the worker awaits it.
    co_return;
}

// Gives null before ambrelReady has supplied the map, for an unknown name and for an entry without
// values, so callers need a single test. The pointer is not owning and is valid only as long as
// the map keeps that entry.
const PlugValues* Fendrix::plugValues(const std::string& plug) const {
    if (_plugs == nullptr) return nullptr;
    const auto it = _plugs->find(plug);
    return it == _plugs->end() || !it->second ? nullptr : it->second.get();
}

// Keeps the newest SUPPORTED_LED_UNITS states, oldest first: with a limit of 2, adding a third
// state drops the first.
void Fendrix::appendRecentRGBState(RGBState state) {
    _recentRGBStates.push_back(state);
    while (_recentRGBStates.size() > static_cast<std::size_t>(SUPPORTED_LED_UNITS))
        _recentRGBStates.pop_front();
}

bool Fendrix::periodicUpdateRequired() const {
    return _periodicUpdateRequired->is_set();
}

bool Fendrix::isSocDependant(RGBState state) const {
    const auto& list = profile_.socDependantIlluminationRGBStates;
    return std::find(list.begin(), list.end(), state) != list.end();
}

// Profile 1 leaves this list empty, so the answer is false for every state there; profile 2 lists
// only the plugged light.
bool Fendrix::isPartialIllumination(RGBState state) const {
    const auto& list = profile_.partialIlluminationRGBStates;
    return std::find(list.begin(), list.end(), state) != list.end();
}

// The destructor cancels only the task held in _periodicUpdateTask, so one controller should start
// no more than one refresh.
void Fendrix::startPeriodicUpdate(boost::asio::awaitable<void> runner) {
    _periodicUpdateTask =
        framework::Task::create(loop_, std::move(runner), std::string(UPDATE_LED_TASK_NAME));
    _periodicUpdateTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

// ------------------------------------------------------------------ light-state assignment

Rgb Fendrix::_getRgbForState(RGBState rgbState) const {
    const std::string name(rgbStateText(rgbState));
    const auto value = _config.getValue(std::string(STATE_INDICATION_LED_CONFIG_BASE_PATH) + name);
    // Looked up before the configured value is examined, so every state passed in needs a default;
    // at() throws for one without.
    const Rgb& fallback = DEFAULT_RGB_VALUES.at(rgbState);
    if (!value.is_array() || value.size() != 3) {
        _logger->error("Invalid RGB configured (no List of 3 values) " + name + ": " +
                       framework::valueText(value) + ", use default");
        return fallback;
    }
    Rgb rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& element = value[i];
        // The type is tested first because get would throw on a text element. A number with a
        // fraction part, such as 255.0, is rejected too.
        const bool valid = element.is_number_integer() && element.get<std::int64_t>() >= 0 &&
                           element.get<std::int64_t>() <= 255;
        if (!valid) {
            _logger->error("Invalid RGB value configured in " + name + ": " +
                           framework::valueText(element) + ", use default");
            // One bad element discards the whole colour: [10, 300, 0] gives the default, not a mix
            // of configured and default parts.
            return fallback;
        }
        rgb[i] = static_cast<int>(element.get<std::int64_t>());
    }
    return rgb;
}

// Priorities run error 0, charging 1, plugged 2, unavailable 3, ready 4, off 5. The rows are not
// inserted in that order, which is harmless because the choice compares the numbers. There is no
// charging-end row, so a finished charge shows the plugged light. Colours are read once, when the
// table is built.
Fendrix::Profile Fendrix::_setupProfile1AssignmentLogic() const {
    Profile profile;
    profile.socDependantIlluminationRGBStates = {RGBState::RGB_STATE_CHARGING};
    auto& table = profile.colorCodeDict;
    table.insert_or_assign(RGBState::RGB_STATE_ERROR,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_ERROR), errorStates(), 0});
    table.insert_or_assign(RGBState::RGB_STATE_UNAVAILABLE,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_UNAVAILABLE),
                                     {PlugValues::S_UNAVAILABLE, PlugValues::S_BOOT, PlugValues::S_RESERVED},
                                     3});
    table.insert_or_assign(
        RGBState::RGB_STATE_PLUGGED,
        ColorData{_getRgbForState(RGBState::RGB_STATE_PLUGGED),
                  {PlugValues::S_CONTRACT_AUTH, PlugValues::S_PLUGGED, PlugValues::S_CHARGING_END,
                   PlugValues::S_SESSION_STOP, PlugValues::S_WAIT_FOR_GRID, PlugValues::S_AWAITING_UNLOCK},
                  2});
    table.insert_or_assign(RGBState::RGB_STATE_CHARGING,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_CHARGING),
                                     domain::joined({PlugValues::S_INIT_CONNECTION}, energizedStates()),
                                     1});
    // Ready and off list no plug states, so no plug can select them. Their rows give a priority to
    // a caller that starts from one of these lights, so that a matching plug state can replace it.
    table.insert_or_assign(RGBState::RGB_STATE_READY,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_READY), {}, 4});
    // Off takes its colour straight from the defaults, so it cannot be configured.
    table.insert_or_assign(RGBState::RGB_STATE_OFF,
                           ColorData{DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_OFF), {}, 5});
    return profile;
}

// Unlike profile 1, a finished charge has its own light, which also depends on the state of
// charge. S_INIT_CONNECTION counts as plugged instead of charging, and S_CONTRACT_AUTH as
// unavailable instead of plugged. The extra row at priority 2 moves plugged, unavailable, ready
// and off down by one.
Fendrix::Profile Fendrix::_setupProfile2AssignmentLogic() const {
    Profile profile;
    profile.socDependantIlluminationRGBStates = {RGBState::RGB_STATE_CHARGING,
                                                 RGBState::RGB_STATE_CHARGING_END};
    profile.partialIlluminationRGBStates = {RGBState::RGB_STATE_PLUGGED};
    auto& table = profile.colorCodeDict;
    table.insert_or_assign(RGBState::RGB_STATE_ERROR,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_ERROR), errorStates(), 0});
    table.insert_or_assign(RGBState::RGB_STATE_CHARGING,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_CHARGING), energizedStates(), 1});
    table.insert_or_assign(RGBState::RGB_STATE_CHARGING_END,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_CHARGING_END),
                                     {PlugValues::S_CHARGING_END, PlugValues::S_SESSION_STOP,
                                      PlugValues::S_WAIT_FOR_GRID, PlugValues::S_AWAITING_UNLOCK},
                                     2});
    table.insert_or_assign(RGBState::RGB_STATE_PLUGGED,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_PLUGGED),
                                     {PlugValues::S_PLUGGED, PlugValues::S_INIT_CONNECTION}, 3});
    table.insert_or_assign(RGBState::RGB_STATE_UNAVAILABLE,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_UNAVAILABLE),
                                     {PlugValues::S_UNAVAILABLE, PlugValues::S_BOOT,
                                      PlugValues::S_RESERVED, PlugValues::S_CONTRACT_AUTH},
                                     4});
    table.insert_or_assign(RGBState::RGB_STATE_READY,
                           ColorData{_getRgbForState(RGBState::RGB_STATE_READY), {}, 5});
    table.insert_or_assign(RGBState::RGB_STATE_OFF,
                           ColorData{DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_OFF), {}, 6});
    return profile;
}

// Meant to be chained over a unit's plugs, each call taking the light and charge the previous one
// returned. In profile 1, starting from ready (4), a plugged plug gives plugged (2), a charging
// plug then gives charging (1), and an unavailable plug (3) changes nothing. A plug state found in
// no row returns both arguments unchanged.
std::pair<RGBState, int> Fendrix::getRGBStateForPlug(const std::string& plugState, RGBState rgbState,
                                                     int stateOfCharge, const std::string& plugType,
                                                     double totalBatteryCapacity,
                                                     double remainingBatteryCapacity) const {
    const auto& table = profile_.colorCodeDict;
    for (const auto& [state, data] : table) {
        if (std::find(data.states.begin(), data.states.end(), plugState) == data.states.end()) continue;
        const auto current = table.find(rgbState);
        // A starting light that the profile lacks, such as charging end in profile 1, gets the
        // weakest priority, so any match replaces it.
        const int currentPrio =
            current == table.end() ? std::numeric_limits<int>::max() : current->second.prio;
        // An equal priority keeps the earlier choice: with two charging plugs at 40 and 80
        // percent, the result stays 40.
        if (data.prio >= currentPrio) continue;
        rgbState = state;
        // An AC plug counts as 100. Otherwise, 20 remaining of a total of 60 gives 33.3, floored
        // to 33. Without a positive total, the remaining value itself is taken as the percentage.
        double soc = remainingBatteryCapacity;
        if (plugType == PlugValues::PLUG_TYPE_AC)
            soc = 100;
        else if (totalBatteryCapacity > 0)
            soc = std::floor(remainingBatteryCapacity * 100 / totalBatteryCapacity);
        // A value past the int range (or not a number) has no meaning as a percentage.
        constexpr double lowest = std::numeric_limits<int>::min();
        constexpr double highest = std::numeric_limits<int>::max();
        // Clamping comes before the cast because converting a double outside the int range is
        // undefined. NaN needs its own test, since clamp would pass it through. The result is not
        // limited to 0..100: 72 of 60 gives 120.
        stateOfCharge = std::isnan(soc) ? 0 : static_cast<int>(std::clamp(soc, lowest, highest));
    }
    return {rgbState, stateOfCharge};
}

}  // namespace utils
