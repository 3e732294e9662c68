/*
 * Builds the whole signal path in one object on a virtual-time loop: setpoints go through the
 * Nadrel to the unit, over the simulated CAN bus to the modules, and from there onto a shared DC
 * line. Relay changes on the IO board power the modules, while callbacks and the router append
 * what comes back to plain vectors and a counter. Time moves only when a test runs or advances the
 * loop, so a record must be read after doing so.
 */
#pragma once
// One module-backed power unit on a simulated CAN bus: an IO board whose relay slot 1 powers
// simulated modules (two by default, addresses 1, 2, ...) on one DC line, the unit under a real
// Nadrel, a router with a mail processor, and records of what the unit reported.

#include "domain/power/InfyBegPowerUnit.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "sim/powermodules/SimCanPowerModule.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"
#include "tarn/velkar/Nadrel.hpp"

#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace powertest {

class CabinetBench {
public:
    // Addresses run from 1 to moduleCount, so 6 gives 1 to 6. A count of 0 leaves the list empty,
    // and the unit's constructor then throws std::invalid_argument.
    explicit CabinetBench(sim::SimCanPowerModuleOptions moduleOptions = {}, int moduleCount = 2) {
        std::vector<int> addresses;
        for (int address = 1; address <= moduleCount; ++address) addresses.push_back(address);
        // At 400 V this load draws 400 / 20 = 20 A, the operating point most tests ask for.
        line.setResistor(20.0);
        mailTask = framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
        router.registerHandler<domain::PowerModuleErrorMsg>(
            [this](const domain::PowerModuleErrorMsg& m) { errors.push_back(m); });
        for (int address : addresses) modules.push_back(std::make_unique<sim::SimCanPowerModule>(loop, bus, address, line, moduleOptions));
        board.onRelayChanged([this](int slot, bool closed) {
            if (slot == 1)
                for (auto& m : modules) m->setPowered(closed);
        });
        io = std::make_unique<domain::PelkCanIO>(*can, 1, domain::buildPelkCanIOSignalMap(1));
        splitter = std::make_unique<domain::PelkPowerUnitIoSplitter>(*io, std::set<std::string>{"PowerUnit1"});
        // Must be set before the unit is built, which refuses an environment without a loop.
        environment.reactor = &loop;
        unit = std::make_shared<domain::InfyBegPowerUnit>(
            environment, *can, splitter->getPelkPowerUnit("PowerUnit1"),
            domain::PowerUnitConfig{.puName = "PowerUnit1", .controllerCanId = 1, .moduleAddresses = addresses},
            [this](const std::string& source, const framework::LogEntryMsg& entry) {
                chargeLog.push_back(source + ": " + entry.text);
            },
            &router);
        unit->addHWLimitCallback([this] { ++hwLimitCalls; });
        nadrel = std::make_unique<tarn::Nadrel>(
            loop, tarn::Nadrel::Args{.powerUnit = unit,
                                     .stateChangedCallback =
                                         [this](std::string, tarn::VelkarUnitState state) -> boost::asio::awaitable<void> {
                                             reached.push_back(state);
                                             co_return;
                                         },
                                     .stateNotReachedCallback =
                                         [this](const std::string&, tarn::VelkarUnitState state) {
                                             missed.push_back(state);
                                         }});
        loop.runReady();
    }
    // The Nadrel goes first: its end zeroes the unit's commands, and it was handed a shared
    // pointer to the unit. Both resets do nothing if a test has already made them. The last run
    // lets the cancelled mail task finish while the members it uses still exist.
    ~CabinetBench() {
        nadrel.reset();
        unit.reset();
        mailTask->cancel();
        loop.runReady();
    }

    // Searches the whole history, not the present state, so clear `reached` before waiting for the
    // same state a second time.
    bool reachedState(tarn::VelkarUnitState s) const {
        return std::find(reached.begin(), reached.end(), s) != reached.end();
    }
    // Takes the unit to LINKED and lets it deliver `current` at `voltage` into the line.
    void linkAndDeliver(double voltage, double current) {
        // A failed ASSERT here returns from this helper only; the calling test carries on.
        nadrel->setPrimaryPowerUnit(nullptr);
        nadrel->setNewState(tarn::VelkarUnitState::LINKED);
        ASSERT_TRUE(loop.runUntil([&] { return reachedState(tarn::VelkarUnitState::LINKED); }, 30.0));
        nadrel->setMaxAcPower(30000);
        nadrel->adjustSetpoint(voltage, current, false);
        ASSERT_TRUE(loop.runUntil([&] { return std::abs(unit->fMessuredCurrent - current) < 1.0; }, 10.0))
            << unit->fMessuredCurrent;
        loop.advance(2.0);  // the line settles
    }
    // The index is zero-based, so driver(0) has address 1; at() throws when it is out of range.
    power::Tavrinel& driver(int i) const { return *unit->modules().at(static_cast<std::size_t>(i)); }

    // Members are built in this order and destroyed in reverse, so the loop, bus and line outlive
    // what holds references to them.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> can = bus.openChannel();
    sim::SimDcLine line;
    sim::SimPelkCanIOBoard board{loop, bus, 1};
    std::vector<std::unique_ptr<sim::SimCanPowerModule>> modules;
    framework::Router router{loop};
    framework::TaskPtr mailTask;
    framework::Environment environment;
    std::unique_ptr<domain::PelkCanIO> io;
    std::unique_ptr<domain::PelkPowerUnitIoSplitter> splitter;
    std::shared_ptr<domain::InfyBegPowerUnit> unit;
    std::unique_ptr<tarn::Nadrel> nadrel;
    std::vector<tarn::VelkarUnitState> reached;
    std::vector<tarn::VelkarUnitState> missed;
    std::vector<domain::PowerModuleErrorMsg> errors;
    std::vector<std::string> chargeLog;
    int hwLimitCalls = 0;
};

}  // namespace powertest
