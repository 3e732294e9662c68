// The Linux bus and GPIO implementations meeting missing devices, the board object's address
// lookup, and asynchronous transfers on the worker pool.
#include "board_i2c/RunOnLoop.hpp"

#include "hal/gpio/LinuxGpioLines.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "hal/i2c/LinuxI2cBus.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/restfulserver/PelkSingleton.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace boards::test {
namespace {

// Named after the process id so that test processes running side by side do not share it. The
// caller removes it.
std::filesystem::path emptyDir() {
    auto dir = std::filesystem::temp_directory_path() / ("board-i2c-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(LinuxBoardAccess, MissingBusAndChipsAreAbsent) {
    const auto dir = emptyDir();
    // The path lies in a directory created for the test, so the bus is absent even on a machine
    // that has a real one.
    hal::LinuxI2cBus bus((dir / "i2c-1").string());
    const std::uint8_t pointer[] = {0xfa};
    const hal::I2cResult result = bus.transfer(0x50, pointer, 6);
    EXPECT_EQ(result.status, hal::I2cStatus::Absent);
    EXPECT_NE(hal::describe(result, 0x50).find("absent"), std::string::npos);
    // 0x80 does not fit into a 7-bit address (0x00 to 0x7f). It gives Error although the bus is
    // absent too, so the range is judged before the device is looked for.
    EXPECT_EQ(bus.transfer(0x80, pointer, 1).status, hal::I2cStatus::Error);

    hal::LinuxGpioLines lines(dir.string());
    EXPECT_EQ(lines.get(54).status, hal::GpioStatus::Absent);
    EXPECT_EQ(lines.set(54, true).status, hal::GpioStatus::Absent);
    // The same distinction for lines: a negative number is a wrong request, while 54 is a valid
    // number whose hardware is not there.
    EXPECT_EQ(lines.get(-1).status, hal::GpioStatus::Error);

    // The presence probe meets the missing bus as "not present".
    utils::BlockingI2cAccess blocking(bus);
    // The blocking access reports failure as an empty optional and does not throw, so a probe
    // needs no error handling of its own.
    EXPECT_FALSE(blocking.read(0x50, 0xfa, 6).has_value());
    std::filesystem::remove_all(dir);
}

TEST(PelkSingleton, AddressesCompareAsNumbers) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    // The third entry's address is not a number. It has to stay in the list without disturbing
    // lookups, and it cannot be found even by its own text.
    const std::vector<init::I2cDevice> devices = {
        {"0xb", "LTR329ALS01", true}, {"0x50", "MC24AA02E48", true}, {"unknown", "Moxtern", true}};
    auto board = sim::SimBoard::withDevices(devices);
    utils::PelkSingleton pelk(loop, devices, board.bus, board.gpio, hal::AsyncI2cAccess::Offload::Inline);
    // An empty found means that no entry may match. Prefix "0x" selects hexadecimal and plain
    // digits are decimal, so "11" finds 0xb; leading zeros and letter case do not matter. "0x5O"
    // ends in the letter O, and such a tail refuses the whole text.
    struct Case {
        const char* address;
        std::optional<int> found;
    } cases[] = {{"0x0B", 0xb}, {"0x0b", 0xb}, {"0xb", 0xb},   {"11", 0xb},      {"0x50", 0x50},
                 {"0x050", 0x50}, {"0x51", {}}, {"0x", {}},    {"unknown", {}},  {"0x5O", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto entry = pelk.getI2cDevice(c.address);
        // Asserted, not expected, so that *c.found below is read only when it holds a value.
        ASSERT_EQ(entry.has_value(), c.found.has_value());
        if (entry) {
            EXPECT_EQ(entry->first, *c.found);
        }
    }
    EXPECT_EQ(pelk.getI2cDevice("0x50")->second, "MC24AA02E48");
    EXPECT_EQ(pelk.getI2cDevices().size(), 3u);
}

TEST(PelkSingleton, GpioFailuresAreErrors) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    auto board = sim::SimBoard::withDevices({});
    utils::PelkSingleton pelk(loop, {}, board.bus, board.gpio, hal::AsyncI2cAccess::Offload::Inline);
    EXPECT_FALSE(pelk.getGpioPin(54));
    pelk.setGpioPin(54, true);
    EXPECT_TRUE(pelk.getGpioPin(54));
    board.gpio->setAbsent(true);
    // A failure has to throw, because a returned false could not be told from a line that is low.
    EXPECT_THROW(pelk.getGpioPin(54), hal::GpioError);
}

TEST(AsyncI2cAccess, TransfersOnTheWorkerPoolRunOneAtATimeInOrder) {
    framework::Loop loop(framework::Loop::Mode::Virtual);
    // The node address ends in 07, so the sixth byte read at 0xfa is 7.
    auto board = sim::SimBoard::withDevices({{"0x50", "MC24AA02E48", true}}, "02:00:00:00:00:07");
    hal::AsyncI2cAccess access(loop, board.bus, hal::AsyncI2cAccess::Offload::WorkerPool);
    std::vector<std::string> results;
    // The lambda captures nothing and takes references to the test's locals instead; those must
    // outlive the coroutines, which is why the test waits for all three results.
    auto read = [](hal::AsyncI2cAccess& a, int address, std::vector<std::string>& out) -> boost::asio::awaitable<void> {
        try {
            std::vector<std::uint8_t> data = co_await a.readRegister(address, 0xfa, 6);
            out.push_back(std::to_string(address) + ":" + std::to_string(data[5]));
        } catch (const hal::I2cError& error) {
            out.push_back(std::to_string(address) + ":" + error.what());
        }
    };
    // All three are spawned before the loop runs, so they compete for the bus. The middle address
    // has no chip, and its failure must not hold up or reorder the third transfer.
    for (int address : {0x50, 0x51, 0x50})
        boost::asio::co_spawn(loop.executor(), read(access, address, results), boost::asio::detached);
    // The workers are real threads, so the limit is in real time; advancing the virtual clock
    // would not bring their results any sooner. runReady picks up what they have finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (results.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        loop.runReady();
        std::this_thread::yield();
    }
    ASSERT_EQ(results.size(), 3u);
    // Addresses are printed in decimal: 80 is 0x50 and 81 is 0x51.
    EXPECT_EQ(results[0], "80:7");
    EXPECT_EQ(results[1], "81:no answer from 0x51");
    EXPECT_EQ(results[2], "80:7");
}

}  // namespace
}  // namespace boards::test
