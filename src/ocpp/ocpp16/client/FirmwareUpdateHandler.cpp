#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace ocpp {

std::string FirmwareUpdateHandler::firmwareInfosPath() {
    return framework::Paths::resolve(std::string(FIRMWARE_INFOS_PATH)).string();
}

std::string FirmwareUpdateHandler::firmwareRequestPath() {
    return framework::Paths::resolve(std::string(FIRMWARE_REQUEST_PATH)).string();
}

std::string FirmwareUpdateHandler::firmwareImagePath() {
    return framework::Paths::resolve(std::string(FIRMWARE_IMAGE_PATH)).string();
}

bool FirmwareUpdateHandler::handOverFirmware(const std::string& imagePath,
                                             const std::string& runningVersion) {
    try {
        framework::writeFileAtomic(firmwareInfosPath(),
                                   nlohmann::json{{"previousVersion", runningVersion}}.dump());
        framework::writeFileAtomic(firmwareRequestPath(), nlohmann::json{{"file", imagePath}}.dump());
        return true;
    } catch (const std::exception&) {
        std::error_code ec;
        std::filesystem::remove(firmwareInfosPath(), ec);
        return false;
    }
}

void FirmwareUpdateHandler::removeHandedOverImage() {
    std::error_code ec;
    std::filesystem::remove(firmwareImagePath(), ec);
    std::filesystem::remove(firmwareRequestPath(), ec);
}

boost::asio::awaitable<bool> FirmwareUpdateHandler::wasSuccessfulOcppFirmwareUpdate(
    std::string runningVersion) {
    const auto content = framework::readFile(firmwareInfosPath());
    if (!content) co_return false;
    const auto info = framework::parseJson<nlohmann::json>(*content, false);
    if (!info.is_object()) co_return false;
    if (const auto it = info.find("version"); it != info.end())
        co_return it->is_string() && it->get<std::string>() == runningVersion;
    const auto previous = info.find("previousVersion");
    co_return previous != info.end() && previous->is_string() &&
        previous->get<std::string>() != runningVersion;
}

}  // namespace ocpp
