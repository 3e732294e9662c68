// The control process's plug side: CAN, the IO boards of the plugs and of the main board's plug,
// the power side (switch matrix, power stack, climate control), the plug charge controllers with
// their power consumers, and the shutdown that stops every plug.

#include "processes/Ostrivel.hpp"

#include "config/Astrell.hpp"
#include "domain/ChargeControllerI.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/DeviceType.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugValues.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Paths.hpp"
#include "hal/can/BcmSocketCan.hpp"
#include "hal/can/SimCanBus.hpp"
#include "init/Belcove.hpp"
#include "processes/ControlHub.hpp"
#include "processes/DevCommands.hpp"
#include "processes/PlugStatisticsStore.hpp"
#include "processes/SwitchMatrixStandIn.hpp"
#include "sim/climate/SimClimateSensor.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "sim/switchmatrix/SimSwitchMatrix.hpp"
#include "tarn/climate/Yarblo.hpp"
#include "tarn/dravon/DevicePlan.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"
#include "tarn/velkar/Velkar.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"

#include <algorithm>
#include <array>

namespace processes {

using domain::PlugValues;
using framework::FeatureFlags;

namespace {

// Functions the first digital input of the main board's plug may have.
constexpr std::array<std::string_view, 7> INPUT_FUNCTIONS{
    "RemoteSwitch", "RemoteSwitchOpenOff", "RemoteControl", "DoorSwitch",
    "MultiCableDetection", "RippleControl", "RippleControlOpenOff"};

// The multi-cable detection's reading (10 bits) -> the plug whose cable coding it shows: each
// cable carries a resistor that puts the reading into one band. Below the first band no cable.
struct CableBand {
    // Both ends belong to the band, and the bands must not overlap:
    // checkDynamicPlugConfiguration() keeps the last match.
    int from;
    int to;
    std::string_view plug;
};
// The bands join without a gap, so 399 still means Plug0 and 400 means Plug1; 1023 is the largest
// 10-bit reading.
constexpr std::array<CableBand, 3> CABLE_BANDS{{{100, 399, "Plug0"}, {400, 699, "Plug1"}, {700, 1023, "Plug2"}}};

// Returns a reference into `value` or to `fallback`, not a copy. Callers that pass temporaries, as
// with `{}`, have to compare or copy the result within the same expression.
const std::string& textOr(const nlohmann::ordered_json& value, const std::string& fallback) {
    return value.is_string() ? value.get_ref<const std::string&>() : fallback;
}

}  // namespace

// Picks the CAN channel in a fixed order: simulated hardware wins over a factory from the options,
// and the board's own interface comes last. In Docker can_ stays null, and the later steps take
// that as "no boards, no power stack".
void Ostrivel::setupCAN() {
    if (FeatureFlags::DOCKER()) return;
    if (options_.simulatedHardware) {
        simCanBus_ = std::make_unique<hal::SimCanBus>(_reactor);
        // The channel comes from simCanBus_, which setupPowerUnits() also gives to the simulated
        // cabinet, so both sides talk over one bus.
        can_ = simCanBus_->openChannel();
    } else if (options_.canFactory) {
        can_ = options_.canFactory(_reactor);
    } else {
        can_ = std::make_unique<hal::BcmSocketCan>(_reactor, std::string(PelkBoardData::DEFAULT_CAN_INTERFACE));
    }
}

// Returns the plug whose cable is connected, or nothing when the input has another function or no
// band matches. A reading of 450 gives Plug1 and makes it the only configured plug; a reading of
// 50 gives nothing and leaves the configured list as it is.
std::optional<std::string> Ostrivel::checkDynamicPlugConfiguration(const init::Belcove& initInfo) {
    if (textOr(config_->getValue("System/IO/AT_528/Input1"), {}) != MULTI_CABLE_DETECTION) return std::nullopt;
    std::optional<std::string> connected;
    for (const auto& band : CABLE_BANDS)
        if (initInfo.cableDetectionValue >= band.from && initInfo.cableDetectionValue <= band.to)
            connected = std::string(band.plug);
    logger->info("MultiCableDetection Enabled (Connected: %s)", connected ? *connected : std::string("None"));
    if (!connected) {
        logger->info("No Plug connected, keep old configuration");
        return std::nullopt;
    }
    const std::vector<std::string> plugs{*connected};
    // Only a real change goes out, so a start with the same cable as before sends no write
    // request. A list that was never configured counts as a change.
    if (!configuredPlugs_ || *configuredPlugs_ != plugs) {
        // This view cannot write: the device's writable store (auxiliary process) takes the new
        // list, and this process uses it from now on.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& plug : plugs) list.push_back(plug);
        _router->send(domain::ConfigSetValueRequestMsg{.key = "Dispenser/Plugs/ConfiguredPlugs",
                                                       .value = std::move(list),
                                                       .issuer = std::string(framework::OstrivelProcesses::CONTROL)});
        configuredPlugs_ = plugs;
    }
    return connected;
}

// Gives the configured plugs and the main board's plug their IO boards, and fills _failedPlugList,
// from which setupPowerUnits() decides whether real plugs are set up at all. The detected plug
// needs no handling of its own: checkDynamicPlugConfiguration() has put it into configuredPlugs_,
// which is walked here.
void Ostrivel::setupVornCANInterfaces(const std::optional<std::string>& /*dynamicPlug*/, init::Belcove& initInfo) {
    // Keeps one IO object per CAN id. When the main board's plug is also a configured plug, the
    // second call returns the board made by the first, so listeners and outputs meet on the same
    // object. Without CAN it returns null.
    const auto addBoard = [this](int canId) -> domain::PelkCanIO* {
        if (!can_) return nullptr;
        auto found = vornIOs_.find(canId);
        if (found != vornIOs_.end()) return found->second.get();
        auto board = std::make_shared<domain::PelkCanIO>(*can_, canId, domain::buildPelkPlugIOSignalMap(canId));
        return vornIOs_.emplace(canId, std::move(board)).first->second.get();
    };
    for (const auto& plugName : configuredPlugs_.value_or(std::vector<std::string>{})) {
        const auto record = std::find_if(initInfo.initializedPlugs.begin(), initInfo.initializedPlugs.end(),
                                         [&](const domain::PelkPlugDataPtr& p) { return p && p->name == plugName; });
        // A configured plug without a record still gets one, marked as dummy, so that _initPlugs()
        // builds a dummy controller under its name and the number of plugs stays as configured.
        if (record == initInfo.initializedPlugs.end()) {
            logger->warning(plugName + ": Configured but no corresponding plug controller found - replacing with Dummy");
            _failedPlugList.push_back(plugName);
            auto dummy = std::make_shared<domain::PelkPlugData>();
            dummy->name = plugName;
            dummy->plugType = PlugValues::PLUG_TYPE_DUMMY;
            dummy->isDummy = true;
            // This may reallocate the vector and invalidate `record`, so the loop goes on to the
            // next plug without touching it again.
            initInfo.initializedPlugs.push_back(std::move(dummy));
            continue;
        }
        // A dummy has no hardware behind it, so no board is opened for its CAN id.
        if (!(*record)->isDummy) addBoard((*record)->canId);
    }
    // The check covers the configuration as a whole, so a mismatch fails each AC plug that is
    // configured. A plug already on the list is not added twice, because setupPowerUnits()
    // compares the length of the list with the number of configured plugs.
    if (!config::Astrell::validateACEnergyMeters(*config_, initInfo)) {
        for (const auto& plug : initInfo.initializedPlugs)
            if (plug && plug->plugType == PlugValues::PLUG_TYPE_AC &&
                std::find(_failedPlugList.begin(), _failedPlugList.end(), plug->name) == _failedPlugList.end() &&
                configuredPlugs_ &&
                std::find(configuredPlugs_->begin(), configuredPlugs_->end(), plug->name) != configuredPlugs_->end()) {
                logger->warning(plug->name + ": energy meters do not match the configuration");
                _failedPlugList.push_back(plug->name);
            }
    }
    if (!initInfo.basePlug) return;
    // The main board's plug gets its IO even when it is not a configured plug, since its input 1
    // and output 2 serve the whole device.
    domain::PelkCanIO* base = addBoard(initInfo.basePlug->canId);
    if (!base) return;
    // The key follows the CAN id: id 528 reads "System/IO/AT_528/Input1", the same entry that
    // checkDynamicPlugConfiguration() looks at.
    const std::string function =
        textOr(config_->getValue("System/IO/AT_" + std::to_string(initInfo.basePlug->canId) + "/Input1"), {});
    // A missing or unknown function ends the setup here: the board stays in vornIOs_, but its
    // input gets neither a function nor a listener.
    if (std::find(INPUT_FUNCTIONS.begin(), INPUT_FUNCTIONS.end(), function) == INPUT_FUNCTIONS.end()) return;
    base->setInputFunction(function);
    // The listeners sit in the board and capture `this`. They hold only a weak pointer to alive_,
    // so a call that comes after this object has gone finds nothing to lock and returns.
    auto alive = std::weak_ptr<bool>(alive_);
    if (function == "DoorSwitch") {
        // A set input means a closed door. Each call of the listener sends a message, also when
        // the position is the same as before.
        base->addInputListener([this, base, alive] {
            if (!alive.lock() || !base->boardPresent()) return;
            _router->send(domain::DoorSwitchMsg{.doorPosition = base->input("INPUT_1") ? domain::DoorState::DOOR_CLOSED
                                                                                       : domain::DoorState::DOOR_OPEN});
        });
    } else if (function == "RippleControl" || function == "RippleControlOpenOff") {
        // The "OpenOff" variant reads the contact the other way round. With RippleControl a set
        // input is active and allows 0 percent; with RippleControlOpenOff a set input gives true
        // != true, so it is inactive and allows 100 percent.
        const bool openOff = function == "RippleControlOpenOff";
        // `last` lives in the listener itself, which is why the lambda is mutable. It starts empty
        // and an empty optional equals neither true nor false, so the first call sends the state
        // and later calls send only changes.
        base->addInputListener([this, base, alive, openOff, last = std::optional<bool>()]() mutable {
            if (!alive.lock() || !base->boardPresent()) return;
            const bool active = base->input("INPUT_1") != openOff;
            if (last == active) return;
            last = active;
            _router->send(domain::RippleControlMsg{.allowedPowerPercent = active ? 0 : 100, .active = active});
        });
    }
}

// Needs the final list in configuredPlugs_: the statistics store is created with it and counts for
// no other plug.
void Ostrivel::registerControlRouterMessages() {
    _router->registerHandler<domain::ModemStatusMsg>([this](const domain::ModemStatusMsg& m) {
        logger->info("Modem state %s (registered: %s)", m.state, m.isRegistered);
    });
    _router->registerHandler<domain::DoorSwitchMsg>([this](const domain::DoorSwitchMsg& m) {
        chargeLogger->info("Door switch: " + m.doorPosition);
    });
    // UpdateStatisticsMsg and InitStatisticsMsg go to the plug statistics store.
    plugStatistics_ = std::make_unique<PlugStatisticsStore>(
        *_router, framework::Paths::resolve(PLUG_STATISTICS_FILE),
        configuredPlugs_.value_or(std::vector<std::string>{}));
    // Output 2 of the main board follows the auxiliary process's state output.
    _router->registerHandler<domain::StateOutputMsg>([this](const domain::StateOutputMsg& m) {
        // The board is looked up for each message rather than once at registration. A device
        // without a main board plug takes the end iterator, so the one check below covers both "no
        // plug" and "no board".
        const auto board = initInfo_.basePlug ? vornIOs_.find(initInfo_.basePlug->canId) : vornIOs_.end();
        if (board == vornIOs_.end()) {
            logger->warning("State output %s: no main board IO here", m.on ? "on" : "off");
            return;
        }
        board->second->setOutput("OUTPUT_2", m.on);
        logger->info("State output (main board output 2) %s", m.on ? "on" : "off");
    });
    if (options_.simulatedHardware) {
        registerDevVehicleCommands(*_router, plugs_);
        registerDevInputCommand(*_router, plugs_);
    }
}

// The content of the request is not read: each board in vornIOs_ gets the reset, whichever plug it
// belongs to.
void Ostrivel::_resetRCD(const domain::ResetRCDMsg&) {
    for (const auto& [canId, board] : vornIOs_) board->resetRCD();
}

// Null until setupSwitchMatrix() has run, and for good on the devices for which setupPowerUnits()
// skips it.
sim::SimSwitchMatrix* Ostrivel::mirelt() const { return _mirelt ? &_mirelt->matrix() : nullptr; }

// Starts the switch matrix under the client id "<client id>-SC0" with the outputs of the layout's
// link table. Any layout other than DISTRIBUTED, also a missing one, gets the all-in-one outputs.
void Ostrivel::setupSwitchMatrix() {
    const Json layout = config_->getValue("ControlHub/SystemLayout");
    const bool distributed = textOr(layout, {}) == tarn::SystemLayout::DISTRIBUTED;
    std::vector<std::string> names;
    if (distributed) {
        // Only the output side of each link is needed here; the unit behind it matters to
        // wireSimulatedCabinet().
        for (const auto& [matrix, unit] : tarn::Horbel::_DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD)
            names.emplace_back(matrix);
    } else {
        for (const auto& [matrix, unit] : tarn::Horbel::_AIO_OUTPUT_LINKS) names.emplace_back(matrix);
    }
    _mirelt = SwitchMatrixStandIn::start(
        _reactor, _clientId + "-SC0", names,
        [this](std::string clientId, net::DravonWebsocketClientOptions options) {
            // The matrix makes its client through this callback, so it reaches the same hub
            // address and the same kind of client as the rest of the process.
            options.serverIp = hubAddress_;
            return makeHubClient(std::move(clientId), std::move(options));
        });
    // This method is no coroutine and cannot wait for the boot, so the task is handed over and may
    // still be running while the setup goes on.
    _taskReferences->registerTask(_mirelt->bootTask());
}

void Ostrivel::wireSimulatedCabinet() {
    // Needs both ends: setupPowerUnits() therefore creates the matrix first and the cabinet
    // second, and calls this after both.
    if (!_mirelt || !simCabinet_) return;
    // Output ids are "<client id>-SC0-DCOut<n>"; the all-in-one links name the unit behind each
    // output and the plugs it feeds.
    const auto localName = [prefix = _clientId + "-"](const std::string& dcOut) -> std::optional<std::string_view> {
        // An id of another client has no line here: the lookups below then answer null.
        if (!dcOut.starts_with(prefix)) return std::nullopt;
        // With the client id "box", "box-SC0-DCOut2" becomes "SC0-DCOut2". The view points into
        // the caller's string, so it may be used only while the lookup runs.
        return std::string_view(dcOut).substr(prefix.size());
    };
    // Both lookups run when the matrix asks, not now. That matters for the consumer side, because
    // the plugs and their consumers are created only after this wiring.
    _mirelt->matrix().setDcWiring(
        {.outputLine = [this, localName](const std::string& dcOut) -> sim::SimDcLine* {
             const auto local = localName(dcOut);
             if (!local) return nullptr;
             // The cabinet knows its lines by the part of the unit name after the first dash. A
             // name without a dash is passed whole, because npos + 1 wraps to 0.
             for (const auto& [output, unit] : tarn::outputLinks(false, _deviceType, initInfo_.mainBoardType))
                 if (output == *local) return simCabinet_->outputLine(std::string(unit.substr(unit.find('-') + 1)));
             return nullptr;
         },
         .consumerLine = [this, localName](const std::string& dcOut) -> sim::SimDcLine* {
             const auto local = localName(dcOut);
             if (!local) return nullptr;
             // An output may feed more than one plug; the first one in the list that has a
             // consumer supplies the line.
             for (const auto& plug : tarn::aioConsumerPlugs(*local, initInfo_.mainBoardType)) {
                 const auto consumer = _consumers.find(_clientId + "-" + plug);
                 if (consumer != _consumers.end()) return &consumer->second->battery();
             }
             return nullptr;
         }});
}

// Builds the power side from the source to the plugs, and the order matters: the matrix, then the
// simulated cabinet, then the stack, then the climate control that takes a pointer to the stack,
// and last the plugs, whose consumers ask for the stack's port and for the cabinet.
void Ostrivel::setupPowerUnits(init::Belcove& initInfo) {
    const std::string layout = textOr(config_->getValue("ControlHub/SystemLayout"), {});
    const Json units = config_->getValue("PowerStage/ConfiguredPowerUnits");
    const bool unitsConfigured = units.is_array() && !units.empty();
    if (layout == tarn::SystemLayout::DISTRIBUTED &&
        (_deviceType == domain::DeviceType::WENLOW || _deviceType == domain::DeviceType::TW1_DISPENSER)) {
        chargeLogger->info("Skip initialization of switch matrix for " + _deviceType +
                           " device. There is no DC relay to control.");
    } else {
        setupSwitchMatrix();
    }
    // Only a device with power units of its own gets a stack, that is an all-in-one layout or one
    // of the two device types named here. Such a device also needs configured units and a CAN
    // channel; otherwise _velkar stays null, which later steps check for.
    if (layout == tarn::SystemLayout::ALL_IN_ONE || _deviceType == domain::DeviceType::TAVISH_6 ||
        _deviceType == domain::DeviceType::TW1_CABINET) {
        if (unitsConfigured && can_) {
            // Dev mode: the units' modules and boards answer on the simulated bus.
            if (simCanBus_) {
                // The simulated modules join the bus before the stack is created, so they are
                // there for its first requests.
                simCabinet_ = std::make_unique<sim::SimPowerCabinet>(_reactor, *simCanBus_, *config_);
                if (layout == tarn::SystemLayout::ALL_IN_ONE) wireSimulatedCabinet();
            }
            // The power flow port here and the hub port below are dereferenced without a check, so
            // both options must be filled in before this method runs.
            tarn::VelkarSetup setup{.powerFlowPorts = options_.powerFlowPorts,
                                    .powerFlowPort = *options_.powerFlowPort,
                                    .devMode = options_.simulatedHardware};
            setup.hubClientOptions.serverPort = *options_.hubPort;
            setup.hubClientOptions.secret = hubSecret(*config_);
            if (options_.hubClientFactory) {
                // The host's client kind (tests): its messages and losses go to the stack.
                auto alive = std::weak_ptr<bool>(alive_);
                // The client exists before the stack whose callbacks it serves. Each callback
                // therefore checks _velkar as well as alive_, and an event that arrives before the
                // stack is there is dropped.
                velkarClient_ = makeHubClient(
                    _clientId + "-PS0",
                    net::DravonWebsocketClientOptions{
                        .serverIp = hubAddress_,
                        .connectionLossHandler =
                            [this, alive] {
                                if (alive.lock() && _velkar) _velkar->_onDravonConnectionLoss();
                            },
                        .onMessageCallback = [this, alive](std::string type, Json payload,
                                                           bool isResponse) -> boost::asio::awaitable<void> {
                            if (!alive.lock() || !_velkar) co_return;
                            auto handling = _velkar->_onDravonMessage(std::move(type), std::move(payload), isResponse);
                            co_await std::move(handling);
                        }});
                // The stack gets a plain pointer, while velkarClient_ keeps the ownership and has
                // to live as long as the stack uses it.
                setup.hubClient = velkarClient_.get();
            }
            _velkar = std::make_unique<tarn::Velkar>(environment_, *can_, vornIOs_, *config_, std::move(setup));
        } else if (unitsConfigured) {
            logger->info("No CAN interface: power stack not initialized.");
        } else {
            logger->info("No power units configured. Skipping initialization of power stack.");
        }
    }
    // Runs for each device, also one without a stack or CAN; the climate control is then given
    // null for them.
    setupClimateControl();
    // With two plugs configured, one failure keeps the normal start and two switch to secure boot.
    // An empty configuration gives 0 >= 0 and so counts as failed too. The flag is only set here,
    // not cleared.
    if (_failedPlugList.size() >= configuredPlugs_.value_or(std::vector<std::string>{}).size()) _bSecureBoot = true;

    plugs_.clear();
    // Docker without the virtual PLC comes first and takes its own kind of dummies whatever the
    // secure boot flag says. Docker with the virtual PLC goes through the same choice as a device.
    if (FeatureFlags::DOCKER() && !FeatureFlags::VIRTUAL_PLC()) {
        _initDummyPlugs(true);
    } else if (!_bSecureBoot) {
        _initPlugs(initInfo);
    } else {
        _initDummyPlugs(false);
    }
    plugsSet_ = true;
    // The task walks plugs_, so it is registered only after the list has been filled.
    if (FeatureFlags::ENABLE_CHADEMO_TEST())
        _taskManager->registerTask(std::string(CHADEMO_TEST_TASK_NAME), [this] { tickleCHAdeMO(); },
                                   {.interval = CHADEMO_TEST_INTERVAL});
}

// Asks each plug for the result of its self test. Passed and failed tests go to the charge log, a
// skipped one only to the debug log, and a plug that reports NONE leaves no trace.
void Ostrivel::tickleCHAdeMO() {
    using Outcome = domain::PlugSelfTest::Outcome;
    for (const auto& plug : plugs_) {
        const auto result = plug->selfTest();
        switch (result.outcome) {
            case Outcome::NONE:
                break;
            case Outcome::SKIPPED:
                logger->debug("%s: CHAdeMO self test skipped in %s", plug->plugName(),
                              result.detail);
                break;
            case Outcome::PASSED:
                chargeLogger->info(plug->plugName() + ": CHAdeMO self test passed");
                break;
            case Outcome::FAILED:
                chargeLogger->warning(plug->plugName() +
                                      ": CHAdeMO self test failed: " + result.detail);
                break;
        }
    }
}

// Has to run after setupCAN() and after the stack is created, because the climate control gets
// plain pointers to both, null where there is none. Their owners here must keep them alive as long
// as it runs.
void Ostrivel::setupClimateControl() {
    // A Paths root of its own (dev mode, tests, also of the board's wiring) holds a simulated
    // sysfs tree, read on the loop (small files, and tests stay in virtual time); never the
    // target's own /sys.
    const bool simulatedSensor = !framework::Paths::isSystemRoot();
    // The simulated sensor is created before the climate control that reads its tree, and a second
    // call keeps the one that is there.
    if (simulatedSensor && !simClimateSensor_)
        simClimateSensor_ = std::make_unique<sim::SimClimateSensor>(_reactor, framework::Paths::root());
    _climateControl = std::make_unique<tarn::Yarblo>(
        _reactor, tarn::YarbloOptions{.config = config_.get(),
                                      .can = can_.get(),
                                      .velkar = _velkar.get(),
                                      .router = _router.get(),
                                      .fileReader = framework::AsyncFileReader{
                                          simulatedSensor ? framework::AsyncFileReader::Offload::Inline
                                                          : framework::AsyncFileReader::Offload::WorkerPool}});
    _climateControl->startClimateTask();
}

// Creates the power consumer of one plug. The caller must have pushed the plug's controller into
// plugs_ just before, because the controller to connect is taken from the end of that list.
void Ostrivel::addConsumer(const std::string& plugName) {
    const std::string serviceId = _clientId + "-" + plugName;
    // Gives null when the last controller is of another kind; the consumer is then created but not
    // connected to it.
    auto* simulated = plugs_.empty() ? nullptr : dynamic_cast<sim::SimChargeController*>(plugs_.back().get());
    const std::string layout = textOr(config_->getValue("ControlHub/SystemLayout"), {});
    // The plug's controller charges through its consumer from the stack here (all in one) or
    // from the power cabinet's (distributed), on the board as in dev mode; in dev mode all in
    // one only when the simulated modules answer for the stack.
    const bool stackHere = layout == tarn::SystemLayout::ALL_IN_ONE && (simCabinet_ || !options_.simulatedHardware);
    const bool drawsPower = stackHere || layout == tarn::SystemLayout::DISTRIBUTED;
    // When a stack with a power flow server runs here, the consumer takes the port that server
    // reports; otherwise it takes the port from the options.
    auto consumer = std::make_unique<sim::SimPowerConsumer>(
        _reactor, *_wsClient, serviceId,
        sim::SimPowerConsumerOptions{.powerFlowPorts = options_.powerFlowPorts,
                                     .powerFlowPort = _velkar && _velkar->powerFlowServer()
                                                          ? _velkar->powerFlowServer()->port()
                                                          : *options_.powerFlowPort});
    // The name check makes sure the last controller really belongs to this plug, and a dummy never
    // draws power.
    if (drawsPower && simulated && !simulated->isDummy() && simulated->plugName() == plugName)
        simulated->drawPowerFrom(*consumer);
    // Moving the pointer leaves the consumer where it is, so the reference given to
    // drawPowerFrom() stays valid. An older consumer under the same id is destroyed here.
    _consumers.insert_or_assign(serviceId, std::move(consumer));
}

// Maps each plug to its connector id. An assigned whole number above 0 is taken as it is; anything
// else becomes the plug's place in the assignment, counted from 1. With Plug0 assigned 3 and Plug1
// assigned nothing, the result is 3 and 2.
std::map<std::string, int> Ostrivel::_connectorIds() const {
    std::map<std::string, int> ids;
    int position = 0;
    try {
        for (const auto& [plug, id] : config::Astrell::autoConnectorIdAssignment(*config_)) {
            ++position;
            ids[plug] =
                id.is_number_integer() && id.get<std::int64_t>() > 0 ? id.get<int>() : position;
        }
    } catch (const std::exception& e) {
        // A plug name without a number: the configured order counts.
        logger->warning(std::string("Connector ids in the configured plug order: ") + e.what());
        // Starts again from an empty map, so that the two ways of numbering do not mix.
        ids.clear();
        position = 0;
        for (const auto& plug : configuredPlugs_.value_or(std::vector<std::string>{}))
            ids[plug] = ++position;
    }
    return ids;
}

// Creates one controller and one consumer for each configured plug, in the configured order. A
// plug without a usable record becomes a dummy, a CCS plug with sockets gets the vehicle link, and
// all others run on the simulated plug controller.
void Ostrivel::_initPlugs(init::Belcove& initInfo) {
    bool vehicleLinkNoted = false;
    const auto connectorIds = _connectorIds();
    for (const auto& plugName : configuredPlugs_.value_or(std::vector<std::string>{})) {
        const auto record = std::find_if(initInfo.initializedPlugs.begin(), initInfo.initializedPlugs.end(),
                                         [&](const domain::PelkPlugDataPtr& p) { return p && p->name == plugName; });
        if (record == initInfo.initializedPlugs.end() || (*record)->isDummy) {
            plugs_.push_back(sim::SimChargeController::dummy(_reactor, *_router, *_taskManager, plugName));
        } else {
            auto& plug = **record;
            const auto id = connectorIds.find(plugName);
            // Connector 1 is the fallback for a plug that the assignment does not name.
            const int connectorId = id != connectorIds.end() ? id->second : 1;
            // A CCS plug with its vehicle-link sockets gets its vehicle link on the simulated
            // CCS charge controller; without them (or when the host cannot be built) the
            // simulated plug controller stands in.
            if (plug.plugType == PlugValues::PLUG_TYPE_CCS && plug.tcpSocket) {
                // A null result is no error here: the code falls through to the simulated
                // controller below, and _makeCcsController() has already logged the reason.
                if (auto ccs = _makeCcsController(plug, connectorId)) {
                    plugs_.push_back(std::move(ccs));
                    // The `continue` skips the shared call at the end of the loop, so the consumer
                    // is added here.
                    addConsumer(plugName);
                    continue;
                }
            } else if (plug.plugType == PlugValues::PLUG_TYPE_CCS && !vehicleLinkNoted) {
                // The note is logged once per setup, not once for each CCS plug.
                vehicleLinkNoted = true;
                logger->info("No vehicle-link sockets: CCS plugs run on the simulated plug controller");
            }
            // A record without a plug type is simulated as a CCS plug.
            sim::SimPlug setup{
                .name = plugName,
                .connectorId = connectorId,
                .type = plug.plugType.empty() ? PlugValues::PLUG_TYPE_CCS : plug.plugType,
                .energyFile = _simulatedPlugFile(plugName, ".energy"),
                .vehicleFile = _simulatedPlugFile(plugName, ".vehicle")};
            plugs_.push_back(std::make_unique<sim::SimChargeController>(_reactor, *_router, *_taskManager, std::move(setup)));
        }
        addConsumer(plugName);
    }
}

// With a folder set, Plug0 and ".energy" give "<folder>/Plug0.energy". Without a folder the path
// is empty.
std::filesystem::path Ostrivel::_simulatedPlugFile(const std::string& plugName,
                                                   std::string_view extension) const {
    if (options_.simulatedEnergyFolder.empty()) return {};
    return options_.simulatedEnergyFolder / (plugName + std::string(extension));
}

// Builds the vehicle link of one CCS plug, or returns null after a warning when any part of it
// throws, so that one failing plug does not stop the setup of the others.
std::unique_ptr<domain::ChargeControllerI> Ostrivel::_makeCcsController(domain::PelkPlugData& plug,
                                                                        int connectorId) {
    try {
        auto unit = std::make_unique<sim::SimPowerUnit>(_reactor, sim::SimPowerUnitOptions{.name = "PowerUnit-" + plug.name});
        auto modem = std::make_unique<vehiclelink::QCAControl>();
        // One store serves all CCS plugs; it is created for the first and passed as a plain
        // pointer, so vwStore_ has to outlive the controllers.
        if (!vwStore_) vwStore_ = std::make_unique<vehiclelink::VWGroupBiDiSingleton>();
        auto controller = std::make_unique<sim::SimCcsChargeController>(
            environment_, *config_, plug, *modem, *unit,
            sim::SimCcsOptions{.initialState = PlugValues::S_UNAVAILABLE,
                               .connectorId = connectorId,
                               .energyFile = _simulatedPlugFile(plug.name, ".energy"),
                               .vehicleFile = _simulatedPlugFile(plug.name, ".vehicle")},
            vehiclelink::TesmaroOptions{.vwStore = vwStore_.get()});
        // The unit and the modem are kept only once the controller exists, so a throwing
        // constructor leaves nothing behind in these lists. Moving the pointers does not move the
        // objects the controller was given.
        ccsUnits_.push_back(std::move(unit));
        ccsModems_.push_back(std::move(modem));
        return controller;
    } catch (const std::exception& e) {
        logger->warning(plug.name + ": no vehicle link (" + e.what() + "): the simulated plug controller stands in");
        return nullptr;
    }
}

// Fills plugs_ when no real plug is set up. Docker gets full simulated controllers of the dummy
// type, secure boot the ones made by dummy(); both kinds get a consumer, as real plugs do.
void Ostrivel::_initDummyPlugs(bool dockerPlugs) {
    for (const auto& plugName : configuredPlugs_.value_or(std::vector<std::string>{})) {
        if (dockerPlugs) {
            sim::SimPlug setup{.name = plugName, .type = PlugValues::PLUG_TYPE_DUMMY};
            plugs_.push_back(std::make_unique<sim::SimChargeController>(_reactor, *_router, *_taskManager, std::move(setup)));
        } else {
            plugs_.push_back(sim::SimChargeController::dummy(_reactor, *_router, *_taskManager, plugName));
        }
        addConsumer(plugName);
    }
}

// Lists the plugs that still need power. The shutdown calls it before the stop, in each round of
// waiting and once more at the end, and goes on when it is empty.
std::vector<std::string> Ostrivel::_plugsInChargingState() const {
    // A plug in its session stop still charges: its vehicle ends the session with it.
    static const domain::StateGroup charging = {
        PlugValues::S_CABLE_CHECK, PlugValues::S_PRECHARGE, PlugValues::S_CURRENT_DEMAND,
        PlugValues::S_SESSION_STOP, PlugValues::S_WELDING_DETECTION};
    std::vector<std::string> names;
    for (const auto& plug : plugs_)
        if (domain::isIn(plug->getGenericState(), charging)) names.push_back(plug->plugName());
    return names;
}

// Stops all plugs, waits a limited time for them to finish, then switches the power units off.
// Both limits count from the same `start`, so a long wait for the plugs shortens the time left for
// the units.
boost::asio::awaitable<void> Ostrivel::_executeShutdown(const framework::ShutdownExecutionNotificationMsg*) {
    const double start = _reactor.monotonic();
    // Named at the end: a plug whose stop event ends its charge at once is not charging at the
    // first check any more.
    const auto charging = _plugsInChargingState();
    for (const auto& plug : plugs_) {
        // The plug's check task is ended, and its end awaited, before the stop event goes out, so
        // it does not run alongside the stop.
        auto cancel = _taskManager->cancelTask(sim::SimChargeController::checkChargeConditionsTaskName(plug->plugName()));
        co_await std::move(cancel);
        plug->sendEvent(PlugValues::E_STOP_CHARGING_NOW);
        plug->setAvailable(false);
        logger->info("Initiated " + plug->plugName() + " to stop...");
    }
    // The plugs get a moment to ramp their vehicles down; one that does not end its charge
    // keeps no unit on after the process.
    for (;;) {
        const auto still = _plugsInChargingState();
        if (still.empty()) break;
        // If the limit were 10 and 9.8 had passed, 0.2 would be left: the pause below is then 0.2
        // at most, so the wait does not overrun the limit.
        const double left = SHUTDOWN_PLUG_STOP_LIMIT - (_reactor.monotonic() - start);
        if (left <= 0.0) {
            std::string names;
            for (const auto& name : still) names += (names.empty() ? "" : ", ") + name;
            logger->warning("Shutdown: " + names + " still charging: switching the power units off");
            break;
        }
        // Repeated in each round for the plugs that have not reached S_UNAVAILABLE yet, as a
        // single request may come while a plug is still ending its charge.
        for (const auto& plug : plugs_)
            if (plug->getGenericState() != PlugValues::S_UNAVAILABLE) plug->setAvailable(false);
        auto pause = _reactor.sleep(std::min(DELAY_SHUTDOWN_INITIATION_CHECK, left));
        co_await std::move(pause);
    }
    // No unit stays on after the process: the stack switches them off and opens their relays,
    // all within SHUTDOWN_POWER_OFF_LIMIT of the start.
    if (_velkar) {
        const double left = SHUTDOWN_POWER_OFF_LIMIT - (_reactor.monotonic() - start);
        // When the time is already used up the call is still made, with 0 instead of a negative
        // limit.
        auto off = _velkar->switchOffUnits(std::max(left, 0.0));
        co_await std::move(off);
    }
    // `charging` was taken before the stop events, so an empty list means that nothing was
    // interrupted.
    if (charging.empty()) {
        logger->info("Shutdown: no plug is charging");
        co_return;
    }
    std::string stopped;
    for (const auto& name : charging) stopped += (stopped.empty() ? "" : ", ") + name;
    // The states are read once more after the units went off, so the message tells a plug that
    // ended its charge from one that only lost its power.
    if (_plugsInChargingState().empty())
        logger->info("Shutdown: no plug is charging any more (stopped: " + stopped + ")");
    else
        logger->info("Shutdown: the power units are off (stopped: " + stopped + ")");
}

}  // namespace processes
