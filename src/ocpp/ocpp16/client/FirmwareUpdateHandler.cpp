#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace ocpp {

namespace {

// The infos file's record; none when it is missing or no JSON object. A file that is there but
// cannot be read throws (the check is tried again at the next start-up sequence).
std::optional<nlohmann::json> readInfos() {
    const auto content = framework::readFile(FirmwareUpdateHandler::firmwareInfosPath());
    if (!content) return std::nullopt;
    auto info = framework::parseJson<nlohmann::json>(*content, false);
    if (!info.is_object()) return std::nullopt;
    return info;
}

bool writeInfos(const nlohmann::json& info) {
    try {
        framework::writeFileAtomic(FirmwareUpdateHandler::firmwareInfosPath(), info.dump());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isRunning(const nlohmann::json& info, const std::string& runningVersion) {
    if (const auto it = info.find("version"); it != info.end())
        return it->is_string() && it->get<std::string>() == runningVersion;
    const auto previous = info.find("previousVersion");
    return previous != info.end() && previous->is_string() &&
           previous->get<std::string>() != runningVersion;
}

}  // namespace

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
        framework::writeFileAtomic(
            firmwareInfosPath(),
            nlohmann::json{{"previousVersion", runningVersion}, {"handOvers", 1}}.dump());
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
    const auto info = readInfos();
    co_return info && isRunning(*info, runningVersion);
}

bool FirmwareUpdateHandler::markInstallRestart() {
    auto info = readInfos();
    if (!info) return false;
    (*info)["installRestart"] = true;
    return writeInfos(*info);
}

bool FirmwareUpdateHandler::takeUpPendingHandOver(const std::string& runningVersion) {
    auto info = readInfos();
    if (!info || isRunning(*info, runningVersion)) return false;
    if (const auto restarted = info->find("installRestart");
        restarted != info->end() && *restarted == true)
        return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(firmwareImagePath(), ec) ||
        !std::filesystem::is_regular_file(firmwareRequestPath(), ec))
        return false;
    const auto counted = info->find("handOvers");
    const int handOvers = counted != info->end() && counted->is_number_integer()
                              ? counted->get<int>()
                              : 1;
    if (handOvers >= MAX_HAND_OVERS) return false;
    (*info)["handOvers"] = handOvers + 1;
    return writeInfos(*info);
}

}  // namespace ocpp
