#pragma once
// The Modbus TCP servers of the integration tests, started on loopback with a register image of
// tests/modbus/data and stopped when their handle goes.

#include "PeerProcess.hpp"
#include "TestData.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace utils::testing {

// pymodbus (tests/peers/modbus/modbus_server.py) on `port` (0: a free one); `boundPort` gets
// the port it listens on. `extra`: more of its options; `commands`: it reads its commands (SET,
// MUTE, UNMUTE) from the peer's stdin (PeerProcess::writeLine).
inline std::unique_ptr<PeerProcess> startPymodbus(const std::string& image, int port,
                                                  int& boundPort,
                                                  const std::vector<std::string>& extra = {},
                                                  bool commands = false) {
    std::vector<std::string> argv{
        "/usr/bin/python3",
        std::string(CHARGER_SOURCE_DIR) + "/tests/peers/modbus/modbus_server.py", "--image",
        modbusDataPath(image), "--tcp-port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto peer = std::make_unique<PeerProcess>(std::move(argv));
    if (commands) peer->enableStdin();
    peer->start();
    const auto ready = peer->waitForLine("READY", 20.0);
    if (!ready) throw std::runtime_error("pymodbus server did not start: " + peer->output());
    boundPort = std::stoi(ready->substr(6));
    return peer;
}

}  // namespace utils::testing
