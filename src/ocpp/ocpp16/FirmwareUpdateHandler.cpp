/*
 * Compares the version named in the firmware info file with the running one, by exact text and
 * without ordering versions. The coroutine awaits nothing, so the file is read on the caller's
 * thread.
 */
#include "ocpp/ocpp16/FirmwareUpdateHandler.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/util/Paths.hpp"

#include <nlohmann/json.hpp>

namespace ocpp {

std::string FirmwareUpdateHandler::firmwareInfosPath() {
    return framework::Paths::resolve(std::string(FIRMWARE_INFOS_PATH)).string();
}

boost::asio::awaitable<bool> FirmwareUpdateHandler::wasSuccessfulOcppFirmwareUpdate(
    std::string runningVersion) {
    const auto content = framework::readFile(firmwareInfosPath());
    if (!content) co_return false;
    // With exceptions off, malformed JSON gives a discarded value, which the object test below
    // turns into false.
    const auto info = nlohmann::json::parse(*content, nullptr, false);
    if (!info.is_object()) co_return false;
    const auto it = info.find("version");
    co_return it != info.end() && it->is_string() && it->get<std::string>() == runningVersion;
}

}  // namespace ocpp
