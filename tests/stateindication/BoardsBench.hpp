/*
 * Records the SDO traffic of simulated boards so that tests can compare it as short texts. A
 * monitor on the bus decodes each matching initiate frame into a request stamped with the bus
 * time, and the boards join that same bus. Coroutines under test are wrapped in tasks on the
 * virtual loop, so a caller spawns one, runs the loop, then reads its outcome and the requests.
 * The log capture stands apart from the bus and keeps lines in the order they were handled.
 */
#pragma once
// Simulated status-light boards on a simulated CAN bus: the SDO requests that reach the bus
// (initiate frames only: node, entry, value, time) and the lines of a logger with their level.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "hal/can/CanOpenSdo.hpp"
#include "hal/can/SimCanBus.hpp"
#include "sim/boards/SimStatusLightBoard.hpp"
#include "utils/stateindication/CANopen/Tyndrel.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lightstest {

// "I text" / "W text" / "E text" per entry.
class LevelCapture : public framework::LogHandler {
public:
    explicit LevelCapture(std::string logger) : logger_(std::move(logger)) {}
    void handle(const framework::LogRecord& r) override {
        const char* level = r.level == framework::LogLevel::Warning ? "W "
                            : r.level == framework::LogLevel::Error ? "E "
                            : r.level == framework::LogLevel::Debug ? "D "
                                                                    : "I ";
        // Debug records are dropped here, so an expected list holds information, warnings and
        // errors alone.
        if (r.level != framework::LogLevel::Debug) lines.push_back(level + std::string(r.text));
    }
    std::vector<std::string> lines;

private:
    std::string logger_;
};

struct SdoRequest {
    int node;
    std::uint16_t index;
    std::uint8_t sub;
    bool write;
    std::int64_t value;
    double time;
    // "5 2101:1" (read) or "5 2101:2=569" (write).
    std::string text() const {
        return write ? fmt::format("{} {:04x}:{}={}", node, index, sub, value) : fmt::format("{} {:04x}:{}", node, index, sub);
    }
};

struct BoardsBench {
    // Declaration order matters: the bus is built on the loop and the boards on the bus, so
    // destruction in reverse order removes the boards first.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::map<int, std::unique_ptr<sim::SimStatusLightBoard>> boards;
    std::vector<SdoRequest> requests;
    std::string eds = utils::Tyndrel::edsFilePath();

    BoardsBench() {
        // The callback keeps a pointer to this bench, so the bench must not move while the bus can
        // still deliver frames.
        bus.addMonitor([this](const hal::CANFrameData& f, double t) {
            // Accepts node numbers 1 to 127; the base identifier itself names no node.
            if (f.canId <= hal::canopen::SDO_RX_BASE || f.canId > hal::canopen::SDO_RX_BASE + 127 || f.data.size() != 8)
                return;
            const auto cs = hal::canopen::commandSpecifier(f.data[0]);
            if (cs != hal::canopen::CCS_UPLOAD_INITIATE && cs != hal::canopen::CCS_DOWNLOAD_INITIATE) return;
            const bool write = cs == hal::canopen::CCS_DOWNLOAD_INITIATE;
            // Bits 2 and 3 of the command byte count the unused data bytes: 0x2B gives 4 - 2 = 2
            // bytes, 0x23 gives 4.
            const std::size_t size = write ? 4 - ((f.data[0] >> 2) & 3) : 0;
            std::int64_t value = 0;
            // The data is little-endian: bytes 39 02 (hex) become 0x0239 = 569. There is no sign
            // extension, so a negative 16-bit value shows as a large positive one.
            for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::int64_t>(f.data[4 + i]) << (8 * i);
            requests.push_back({static_cast<int>(f.canId - hal::canopen::SDO_RX_BASE), hal::canopen::frameIndex(f.data),
                                hal::canopen::frameSubindex(f.data), write, value, t});
        });
    }

    sim::SimStatusLightBoard& board(int node, std::vector<std::string> strips, double resetDelay = 0.0) {
        auto b = std::make_unique<sim::SimStatusLightBoard>(
            bus, sim::SimStatusLightBoardConfig{.nodeId = node, .strips = std::move(strips), .edsPath = eds});
        b->setResetAnswerDelay(resetDelay);
        auto& ref = *b;
        // The reference stays valid because the map owns the board through a pointer. A second
        // board with the same node destroys the first and ends references to it.
        boards[node] = std::move(b);
        return ref;
    }
    std::vector<std::string> requestTexts(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].text());
        return out;
    }

    // Runs a coroutine as a task until it ends (virtual time, at most `limit` seconds).
    template <typename T>
    struct Outcome {
        std::shared_ptr<framework::Task> task;
        // Shared with the running coroutine, which may store its result long after spawn has
        // returned. Until then it holds a default-constructed T.
        std::shared_ptr<T> value = std::make_shared<T>();
        bool done() const { return task->done(); }
    };
    template <typename T>
    Outcome<T> spawn(boost::asio::awaitable<T> op) {
        Outcome<T> out;
        // The lambda captures nothing: operation and target travel as parameters, which live in
        // the coroutine frame after the lambda object is gone.
        out.task = framework::Task::create(
            loop, [](boost::asio::awaitable<T> inner, std::shared_ptr<T> into) -> boost::asio::awaitable<void> {
                *into = co_await std::move(inner);
            }(std::move(op), out.value));
        return out;
    }
    std::shared_ptr<framework::Task> spawn(boost::asio::awaitable<void> op) {
        return framework::Task::create(loop, std::move(op));
    }
};

}  // namespace lightstest
