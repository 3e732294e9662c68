// ReceivedOcppMessageHandlers: UpdateFirmware. The image is downloaded at the retrieve date
// (with the request's retries), handed to the update system and the charger restarted; each
// step is reported with a FirmwareStatusNotification. The update is kept in the work directory
// until it has ended (a restart before or during its download takes it up again); a later
// request replaces one whose download has not started.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/model/FirmwareStatusNotificationRequest.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/UpdateFirmwareResponse.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/TimeText.hpp"

#include <algorithm>
#include <filesystem>

namespace ocpp {

using Status = FirmwareStatusNotificationRequest;

// The one update that is pending or running. It is held by shared pointer, so deferred work can
// compare pointers to see whether its update is still the current one. All fields but the timer
// are written to the stored file.
struct ReceivedOcppMessageHandlers::FirmwareUpdate {
    std::string location;
    // Seconds since the epoch.
    double retrieveAt = 0.0;
    // Attempts not yet begun: the count drops when a download starts, not when it ends.
    int attemptsLeft = 1;
    double retryInterval = DEFAULT_TRANSFER_RETRY_INTERVAL;
    // From its first download attempt on.
    bool started = false;
    // Serves first the wait for the retrieve date and later the pause between attempts. Cancelling
    // it is enough to stop an update that has not started.
    framework::DelayedCall timer;
};

// Accepts an integer or a string that is a number to its last character: "3" gives 3, while "3x"
// stops after one of two characters and gives none, as does 3.5. Text that is no number or too
// large makes the conversion throw, which also ends in none.
std::optional<long long> ReceivedOcppMessageHandlers::wholeNumberOf(const Value& value) {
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

// The response has no status field, so every path gives the same empty answer. A refused request
// is made known by a DownloadFailed notification after it.
framework::Deferred ReceivedOcppMessageHandlers::receiveUpdateFirmware(MessagePtr request) {
    calls.emplace_back("receiveUpdateFirmware");
    MessagePtr response = std::make_shared<UpdateFirmwareResponse>();
    const std::string location =
        request->field("location").isText() ? std::string(request->field("location").text()) : "";
    const Value& retrieveField = request->field("retrieveDate");
    const auto retrieveAt = retrieveField.isText() ? framework::stringToSeconds(retrieveField.text())
                                                   : std::nullopt;
    // Once a download has begun the update can no longer be replaced, because the transfer and its
    // callback work on the current one. The new request is only answered.
    if (firmwareUpdate_ && firmwareUpdate_->started) {
        framework::logInfo(ocpp_.logger(), "!!! UpdateFirmware ignored: an update is in progress");
        return answer(response);
    }
    const bool allowed = FileTransferClient::isAllowedTarget(location);
    if (!allowed || !retrieveAt || ocpp_.cpc == nullptr) {
        framework::logWarning(ocpp_.logger(), "!!! UpdateFirmware refused: {}",
                              !allowed      ? "location outside ftp, ftps, http and https"
                              : !retrieveAt ? "unreadable retrieveDate"
                                            : "no charge point controller to restart the charger");
        afterAnswer([this] { ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOAD_FAILED)); });
        return answer(response);
    }
    auto update = std::make_shared<FirmwareUpdate>();
    update->location = location;
    update->retrieveAt = *retrieveAt;
    const long long retries = wholeNumberOf(request->field("retries")).value_or(0);
    // One attempt more than the retries asked for, within the limit: 2 retries give 3 attempts,
    // absent or negative ones give 1.
    update->attemptsLeft = 1 + static_cast<int>(std::clamp<long long>(retries, 0, MAX_TRANSFER_RETRIES));
    // An interval of 0 keeps the default here. It has to stay above zero, because
    // loadFirmwareUpdate refuses a stored update whose interval is not.
    if (const auto interval = wholeNumberOf(request->field("retryInterval")); interval && *interval > 0)
        update->retryInterval = static_cast<double>(std::min(*interval, MAX_TRANSFER_RETRY_INTERVAL));
    if (firmwareUpdate_) {
        framework::logInfo(ocpp_.logger(), "*** UpdateFirmware replaces the update pending from {}",
                           FileTransferClient::redactUrl(firmwareUpdate_->location));
        // Without this the replaced update's timer would still fire and act on the new one, as the
        // callback looks only at the current update.
        firmwareUpdate_->timer.cancel();
    }
    firmwareUpdate_ = update;
    // Stored before the answer, so an update the central system believes accepted is not lost in a
    // restart right after it.
    storeFirmwareUpdate();
    framework::logInfo(ocpp_.logger(), "*** UpdateFirmware from {} in {} s ({} attempts)",
                       FileTransferClient::redactUrl(location),
                       std::max(0.0, update->retrieveAt - loop().wallSeconds()), update->attemptsLeft);
    // If another request has replaced this update before the callback runs, the pointers differ
    // and only the newer one is scheduled.
    afterAnswer([this, update] {
        if (firmwareUpdate_ == update) scheduleFirmwareUpdate();
    });
    return answer(response);
}

std::string ReceivedOcppMessageHandlers::firmwareUpdatePath() {
    return framework::Paths::resolve(std::string(FIRMWARE_UPDATE_FILE)).string();
}

// True from the first attempt through the pauses between attempts, and after a successful handover
// until the restart. TriggerMessage relies on it to choose between the last firmware status and
// Idle.
bool ReceivedOcppMessageHandlers::firmwareWorkRuns() const {
    return firmwareUpdate_ && firmwareUpdate_->started;
}

void ReceivedOcppMessageHandlers::scheduleFirmwareUpdate() {
    // The retrieveDate is a time on the wall clock: the wait is worked out again at least every
    // minute, so a clock set meanwhile moves the download to that time.
    constexpr double kWaitWorkedOutAgain = 60.0;
    // An update taken up after its download was cut off does not wait for its date again. A
    // retrieve date in the past gives a delay of zero or less and also starts at once.
    const double delay = firmwareUpdate_->started ? 0.0 : firmwareUpdate_->retrieveAt - loop().wallSeconds();
    if (delay <= 0) {
        startFirmwareDownload();
        return;
    }
    // With 150 s to go the timer runs for 60, 60 and 30 s. The weak pointer keeps the callback
    // from touching this object after its end.
    firmwareUpdate_->timer = loop().callLater(
        std::min(delay, kWaitWorkedOutAgain), [this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock() && firmwareUpdate_) scheduleFirmwareUpdate();
        });
}

// Needs a current update. Called whenever one is accepted and at the start of each attempt, so the
// file holds the attempts still left.
void ReceivedOcppMessageHandlers::storeFirmwareUpdate() {
    const FirmwareUpdate& update = *firmwareUpdate_;
    // loadFirmwareUpdate requires each of these names; a file that lacks one is set aside as
    // unreadable. A change here has to be made there too.
    const Json stored{{"location", update.location},
                      {"retrieveDate", update.retrieveAt},
                      {"attemptsLeft", update.attemptsLeft},
                      {"retryInterval", update.retryInterval},
                      {"started", update.started}};
    // A failed write is no reason to drop the update: it goes on from memory and is lost only if
    // the charger restarts.
    try {
        // The location may hold the peer's credentials.
        framework::writeFileAtomic(firmwareUpdatePath(), stored.dump(), framework::SECRET_FILE_MODE);
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(), "!!! Firmware update not stored, a restart loses it: {}",
                              e.what());
    }
}

// Removes just the stored file. The update in memory is left to the caller, which keeps it after a
// successful handover. An error, such as a file that is already gone, is ignored.
void ReceivedOcppMessageHandlers::endFirmwareUpdate() {
    std::error_code ec;
    std::filesystem::remove(firmwareUpdatePath(), ec);
}

void ReceivedOcppMessageHandlers::loadFirmwareUpdate() {
    const std::string path = firmwareUpdatePath();
    Json stored;
    try {
        const auto content = framework::readFile(path);
        // No stored file is the normal case and means that no update is pending.
        if (!content) return;
        stored = framework::parseJson<Json>(*content);
        auto update = std::make_shared<FirmwareUpdate>();
        update->location = stored.at("location").get<std::string>();
        update->retrieveAt = stored.at("retrieveDate").get<double>();
        update->attemptsLeft = stored.at("attemptsLeft").get<int>();
        update->retryInterval = stored.at("retryInterval").get<double>();
        update->started = stored.at("started").get<bool>();
        // Zero attempts left is a valid stored value: it is written when the last attempt begins.
        // The throw leads to the handler below, so bad values are treated like unreadable JSON.
        if (!FileTransferClient::isAllowedTarget(update->location) || update->attemptsLeft < 0 ||
            update->attemptsLeft > 1 + MAX_TRANSFER_RETRIES || !(update->retryInterval > 0.0))
            throw std::invalid_argument("values out of range");
        // Assigned only after every check, so a damaged file leaves no half-filled update behind.
        firmwareUpdate_ = std::move(update);
    } catch (const std::exception& e) {
        const auto aside = framework::keepAside(path);
        framework::logWarning(ocpp_.logger(), "!!! Unreadable stored firmware update kept as {}: {}",
                              aside.string(), e.what());
        return;
    }
    framework::logInfo(ocpp_.logger(), "*** Stored firmware update from {} taken up again{}",
                       FileTransferClient::redactUrl(firmwareUpdate_->location),
                       firmwareUpdate_->started ? " (its download was cut off)" : "");
    // With no retries, the first attempt stores 0 left and started as true. A restart during it
    // arrives here, and the update is reported as failed instead of getting an attempt beyond its
    // limit.
    if (firmwareUpdate_->started && firmwareUpdate_->attemptsLeft <= 0) {
        // Cut off in its last attempt.
        firmwareUpdate_.reset();
        endFirmwareUpdate();
        afterAnswer([this] { ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOAD_FAILED)); });
        return;
    }
    // Once the charger is wired up (a request may replace it before).
    afterAnswer([this, update = firmwareUpdate_] {
        if (firmwareUpdate_ == update) scheduleFirmwareUpdate();
    });
}

void ReceivedOcppMessageHandlers::startFirmwareDownload() {
    // Also reached from timers, so the update may be gone by now.
    if (!firmwareUpdate_ || !ocpp_.fileTransferClient) return;
    // Count and start mark are stored before the transfer begins, so an attempt cut off by a
    // restart counts as used and repeated restarts cannot extend the number of attempts.
    --firmwareUpdate_->attemptsLeft;
    firmwareUpdate_->started = true;
    storeFirmwareUpdate();
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOADING));
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    std::error_code ec;
    // The error code form does not throw, so a directory that cannot be created does not stop the
    // flow here.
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
        // A refused transfer is not tried again, whatever attempts are left. Other failures use
        // them up one by one.
        if (result != FileTransferClient::Result::TRANSFER_REFUSED && firmwareUpdate_->attemptsLeft > 0) {
            framework::logInfo(ocpp_.logger(), "*** Firmware download failed, next attempt in {} s",
                               firmwareUpdate_->retryInterval);
            // The pause itself is not stored: after a restart during it the next attempt starts
            // without waiting, since the update is marked as started.
            firmwareUpdate_->timer = loop().callLater(
                firmwareUpdate_->retryInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
                    if (alive.lock()) startFirmwareDownload();
                });
            return;
        }
        framework::logWarning(ocpp_.logger(), "!!! Firmware download failed");
        // Memory and file are cleared before the status is sent, so a new UpdateFirmware is
        // accepted from here on and a restart finds nothing to resume.
        firmwareUpdate_.reset();
        endFirmwareUpdate();
        ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOAD_FAILED));
        return;
    }
    // Ended here whatever follows: a restart must not fetch the image again.
    endFirmwareUpdate();
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_DOWNLOADED));
    ocpp_.sendFirmwareStatus(std::string(Status::STATUS_INSTALLING));
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    // A failed handover deletes the image and drops the update, so a later request can start
    // afresh; the stored file is already gone by then.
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
