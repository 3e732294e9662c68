#pragma once
// The I2C device routes on a loopback RestService over the simulated board, on a virtual loop:
// the EEPROM, the converter, the PWM controller, an "Si7020" entry, a device that does not
// work, a listed EEPROM that does not answer and a device below 0x10.

#include "api/i2c/Zemrick.hpp"

#include "framework/async/Loop.hpp"
#include "net/HttpRequest.hpp"
#include "net/RestService.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/restfulserver/PelkSingleton.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace api::i2c::test {

inline const std::vector<init::I2cDevice> kDevices = {
    {"0x50", "MC24AA02E48", true}, {"0x48", "ADS1115", true},     {"0x60", "PCA9634", true},
    {"0x40", "Si7020", true},      {"0x41", "PCA9685", false},    {"0x51", "MC24AA02E48", true},
    {"0xb", "LTR329ALS01", true}};

struct I2cServiceBench {
    I2cServiceBench()
        : board(sim::SimBoard::withDevices(kDevices, "fc:c2:3d:0a:1b:2c")),
          pelk(std::make_shared<utils::PelkSingleton>(loop, kDevices, board.bus, board.gpio,
                                                      hal::AsyncI2cAccess::Offload::Inline)) {
        board.bus->setAnswering(0x51, false);
        for (int channel = 0; channel < 4; ++channel)
            board.converters.at(0x48)->setInput(channel, static_cast<std::int16_t>(1000 * (channel + 1) + channel));
        // Outputs as a running board might hold them: 0 at 30 %, 1 fully on, 2 and 3 off.
        auto& chip = pwm();
        chip.setReg(sim::SimPCA9634::PWM0, 77);
        chip.setReg(sim::SimPCA9634::LEDOUT0, 0b00'00'01'10);
        service.include(router(getPelkSingletonInstance(pelk)));
    }

    std::shared_ptr<net::HttpRequest> start(std::string method, std::string uri, std::string body = {}) {
        // A body goes as JSON: the service takes no other kind.
        std::vector<std::pair<std::string, std::string>> headers;
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto request = std::make_shared<net::HttpRequest>(net::HttpRequest::Head{
            .method = std::move(method), .uri = std::move(uri), .headers = std::move(headers), .body = std::move(body)});
        service.render(request);
        return request;
    }
    std::shared_ptr<net::HttpRequest> send(std::string method, std::string uri, std::string body = {}) {
        auto request = start(std::move(method), std::move(uri), std::move(body));
        loop.runUntil([&] { return request->finished(); }, 10);
        return request;
    }

    sim::SimPCA9634& pwm() { return *board.pwmControllers.at(0x60); }
    sim::SimADS1115& adc() { return *board.converters.at(0x48); }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    sim::SimBoard board;
    std::shared_ptr<utils::PelkSingleton> pelk;
    net::RestService service{loop, net::RestServiceOptions{.title = "Board I2C devices"}};
};

}  // namespace api::i2c::test
