/*
 * Runs a real driver against a simulated CAN bus in virtual time, so a test decides when time
 * passes and when frames arrive. Driver and test hold separate channels on one bus: answer()
 * encodes a frame as the module would and turns the loop so the driver has handled it on return. A
 * bus monitor records the traffic in `sent`, which sentAs() and decoded() read back by message and
 * signal name. Log lines go to a capture handler attached before the driver is built and removed
 * after it is gone.
 */
#pragma once
// A power module driver on a simulated bus: the test plays the module on its own channel
// (answers built from the driver's frame database) and sees every frame on the bus, with the
// driver's log lines captured.

#include "power/modules/Tavrinel.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "hal/can/SimCanBus.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace powertest {

// Owns its text, so a captured line stays valid after the log record is gone.
struct Line {
    framework::LogLevel level;
    std::string text;
};

class LogCapture : public framework::LogHandler {
public:
    void handle(const framework::LogRecord& r) override { lines.push_back({r.level, std::string(r.text)}); }
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    std::size_t count(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& l : lines)
            if (l.text.find(part) != std::string::npos) ++n;
        return n;
    }
    std::vector<Line> lines;
};

struct SentFrame {
    std::uint32_t canId;
    hal::CanData data;
    double time;
};

class ModuleBench {
public:
    // The level is set and the handler attached before the driver is constructed, because with
    // debug on the driver already logs its header line during construction.
    explicit ModuleBench(int address = 3, bool debug = false, std::optional<int> cap = std::nullopt)
        : address_(address), logger_(framework::getLogger("PUModule" + std::to_string(address))) {
        logger_->setLevel(debug ? framework::LogLevel::Debug : framework::LogLevel::Info);
        logger_->addHandler(log);
        bus.addMonitor([this](const hal::CANFrameData& f, double t) { sent.push_back({f.canId, f.data, t}); });
        module = std::make_unique<power::Tavrinel>(loop, *driverChannel, address, cap);
    }
    // The driver goes first, while the handler is still attached and the loop and channels it was
    // given still exist. The logger is looked up by name, so the handler must come off and the
    // level go back, or they could carry over to a later bench with the same address.
    ~ModuleBench() {
        module.reset();
        logger_->removeHandler(log);
        logger_->setLevel(framework::LogLevel::Info);
    }

    static const hal::CanDatabase& db() { return power::Tavrinel::CAN_DATABASE(); }
    // Answers carry the address in the lowest bits, so address 3 adds 3 to the database id. Frames
    // to the module carry it one byte higher, so there it adds 0x300.
    std::uint32_t rxId(std::string_view name) const { return db().messageByName(name).frameId + address_; }
    std::uint32_t txId(std::string_view name) const {
        return db().messageByName(name).frameId + (static_cast<std::uint32_t>(address_) << 8);
    }

    // The module answers `name` with `values`; delivered on the next loop turn.
    void answer(std::string_view name, const hal::SignalMap& values) {
        const auto& m = db().messageByName(name);
        moduleChannel->send({.canId = m.frameId + address_, .data = m.encode(values), .extended = true});
        loop.runReady();
    }
    // Adds an ambient temperature of 25.0 unless the caller gives one. The search comes first
    // because emplace_back would append a second entry for the same signal.
    void status(const hal::SignalMap& values = {}) {
        hal::SignalMap all = values;
        bool hasAmbient = false;
        for (const auto& [n, v] : values) hasAmbient = hasAmbient || n == "AMBIENT_TEMPERATURE";
        if (!hasAmbient) all.emplace_back("AMBIENT_TEMPERATURE", 25.0);
        answer("RESPONSE_TEMPERATURE_ERROR_INFO", all);
    }
    // Frames sent to the module with this name.
    std::vector<SentFrame> sentAs(std::string_view name) const {
        // Matches on the full id, so the module's own answers, which the monitor records as well,
        // are left out. Bus order is kept.
        std::vector<SentFrame> out;
        for (const auto& s : sent)
            if (s.canId == txId(name)) out.push_back(s);
        return out;
    }
    double decoded(const SentFrame& f, std::string_view name, std::string_view signal) const {
        return db().messageByName(name).decode(f.data).at(signal);
    }

    // Declaration order matters: the bus needs the loop and the channels need the bus. Destruction
    // runs the other way round.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> driverChannel = bus.openChannel();
    std::unique_ptr<hal::SimCanChannel> moduleChannel = bus.openChannel();
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    std::vector<SentFrame> sent;
    std::unique_ptr<power::Tavrinel> module;

private:
    std::uint32_t address_;
    std::shared_ptr<framework::Logger> logger_;
};

}  // namespace powertest
