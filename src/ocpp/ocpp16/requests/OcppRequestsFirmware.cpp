// ReceivedOcppMessageHandlers: UpdateFirmware. The image is downloaded at the retrieve date
// (with the request's retries), handed to the update system and the charger restarted; each
// step is reported with a FirmwareStatusNotification.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/model/FirmwareStatusNotificationRequest.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/UpdateFirmwareResponse.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/TimeText.hpp"

#include <algorithm>
#include <filesystem>

namespace ocpp {

using Status = FirmwareStatusNotificationRequest;

struct ReceivedOcppMessageHandlers::FirmwareUpdate {
    std::string location;
    int attemptsLeft = 1;
    double retryInterval = DEFAULT_FIRMWARE_RETRY_INTERVAL;
    framework::DelayedCall timer;
};

namespace {

// A whole number as a number or a text; none otherwise.
std::optional<long long> wholeNumberOf(const Value& value) {
    if (!value.isJson()) return std::nullopt;
    const Json& j = value.json();
    if (j.is_number_integer()) return j.get<long long>();
    if (j.is_string() && !j.get_ref<const std::string&>().empty()) {
        try {
            std::size_t end = 0;
            const long long n = std::stoll(j.get_ref<const std::string&>(), &end);
            if (end == j.get_ref<const std::string&>().size()) return n;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

framework::Deferred ReceivedOcppMessageHandlers::receiveUpdateFirmware(MessagePtr request) {
    calls.emplace_back("receiveUpdateFirmware");
    MessagePtr response = std::make_shared<UpdateFirmwareResponse>();
    const std::string location =
        request->field("location").isText() ? std::string(request->field("location").text()) : "";
    const Value& retrieveField = request->field("retrieveDate");
    const auto retrieveAt = retrieveField.isText() ? framework::stringToSeconds(retrieveField.text())
                                                   : std::nullopt;
    if (firmwareUpdate_) {
        framework::logInfo(ocpp_.logger(), "!!! UpdateFirmware ignored: an update is in progress");
        return answer(response);
    }
    if (!FileTransferClient::isAllowedTarget(location) || !retrieveAt || ocpp_.cpc == nullptr) {
        framework::logWarning(ocpp_.logger(),
                              "!!! UpdateFirmware refused: {}",
                              !retrieveAt ? "unreadable retrieveDate"
                                          : "location outside ftp, ftps, http and https");
        afterAnswer([this] { ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOAD_FAILED)); });
        return answer(response);
    }
    auto update = std::make_shared<FirmwareUpdate>();
    update->location = location;
    const long long retries = wholeNumberOf(request->field("retries")).value_or(0);
    update->attemptsLeft = 1 + static_cast<int>(std::clamp<long long>(retries, 0, MAX_FIRMWARE_RETRIES));
    if (const auto interval = wholeNumberOf(request->field("retryInterval")); interval && *interval > 0)
        update->retryInterval = static_cast<double>(std::min<long long>(*interval, 86400));
    firmwareUpdate_ = update;
    const double delay = std::max(0.0, *retrieveAt - loop().wallSeconds());
    framework::logInfo(ocpp_.logger(), "*** UpdateFirmware from {} in {} s ({} attempts)",
                       FileTransferClient::redactUrl(location), delay, update->attemptsLeft);
    afterAnswer([this, delay] {
        if (!firmwareUpdate_) return;
        if (delay <= 0) {
            startFirmwareDownload();
            return;
        }
        firmwareUpdate_->timer =
            loop().callLater(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock()) startFirmwareDownload();
            });
    });
    return answer(response);
}

void ReceivedOcppMessageHandlers::startFirmwareDownload() {
    if (!firmwareUpdate_ || !ocpp_.fileTransferClient) return;
    --firmwareUpdate_->attemptsLeft;
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOADING));
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(image).parent_path(), ec);
    ocpp_.fileTransferClient->startDownload(
        loop(), firmwareUpdate_->location, image,
        [this, alive = std::weak_ptr<bool>(alive_)](FileTransferClient::Result result) {
            if (alive.lock()) firmwareDownloaded(result);
        });
}

void ReceivedOcppMessageHandlers::firmwareDownloaded(FileTransferClient::Result result) {
    if (!firmwareUpdate_) return;
    if (result != FileTransferClient::TRANSFER_SUCCESS) {
        if (result != FileTransferClient::Result::TRANSFER_REFUSED && firmwareUpdate_->attemptsLeft > 0) {
            framework::logInfo(ocpp_.logger(), "*** Firmware download failed, next attempt in {} s",
                               firmwareUpdate_->retryInterval);
            firmwareUpdate_->timer = loop().callLater(
                firmwareUpdate_->retryInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock()) startFirmwareDownload();
                });
            return;
        }
        framework::logWarning(ocpp_.logger(), "!!! Firmware download failed");
        firmwareUpdate_.reset();
        ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOAD_FAILED));
        return;
    }
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOADED));
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_INSTALLING));
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    if (!FirmwareUpdateHandler::handOverFirmware(image, environment_.zarvelVersion)) {
        framework::logWarning(ocpp_.logger(), "!!! Firmware could not be handed to the update system");
        std::error_code ec;
        std::filesystem::remove(image, ec);
        firmwareUpdate_.reset();
        ocpp_.sendFirmwareStatus(std::string(Status::STATUS_INSTALLATION_FAILED));
        return;
    }
    framework::logInfo(ocpp_.logger(), "*** Firmware handed to the update system, restarting");
    // Stays set: a second update is not started while this one waits for the restart.
    if (ocpp_.cpc) ocpp_.cpc->scheduleShutdown(framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE);
}

}  // namespace ocpp
