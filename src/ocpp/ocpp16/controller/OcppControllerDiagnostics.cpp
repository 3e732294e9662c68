// OcppController: the diagnostics archive, its upload to the central system's target and the
// DiagnosticsStatusNotifications of its progress.

#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/controller/LogArchive.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

namespace ocpp {

// Joins a local-time stamp and three identity parts with underscores into a .zip name. The stamp
// comes out as 13 characters and has one-second resolution, so two calls within the same second
// give the same name. Only the identity parts pass through the character filter; "AC/22", for
// instance, becomes "AC_22".
std::string OcppController::generateGetDiagnosticsFilename() {
    const std::time_t now = std::chrono::system_clock::to_time_t(loop().wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%y%m%d-%H%M%S", &local);
    // A part must not make the name a path (or a name no peer stores as it stands).
    const auto plain = [](std::string part) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would then be negative,
        // compare below 0x20 and be replaced. As unsigned it stays as it is.
        for (char& c : part)
            if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
        return part;
    };
    return std::string(stamp) + "_logs_" + plain(ocppConfiguration_->chargeBoxSerialNumber()) +
           "_" + plain(ocppConfiguration_->chargePointModel()) + "_" +
           plain(environment.zarvelVersion) + ".zip";
}

// Checks the target, packs the archive on a transfer thread and starts the first upload attempt;
// the coroutine ends before the upload does. The strings are taken by value because they are still
// used after the suspension, when the caller's arguments may be gone.
boost::asio::awaitable<void> OcppController::backupAndUploadLogs(std::string fileName,
                                                                 std::string remoteUrl,
                                                                 DiagnosticsUpload upload) {
    // Stays set across packing, upload and retry pauses. The two early exits below clear it
    // themselves; after packing has succeeded, finishDiagnostics does.
    diagnosticsRunning = true;
    // The target comes from the central system: a file: (or any other) target would make the
    // upload write or read where it must not.
    if (!FileTransferClient::isAllowedTarget(remoteUrl)) {
        // Only the scheme: a refused target may carry credentials anywhere.
        const auto schemeEnd = remoteUrl.find(':');
        framework::logWarning(
            *log_,
            "!!! Diagnostics upload refused: scheme '{}' (only ftp, ftps, http "
            "and https targets)",
            schemeEnd == std::string::npos ? std::string() : remoteUrl.substr(0, schemeEnd));
        sendDiagnosticsStatus("UploadFailed");
        diagnosticsRunning = false;
        co_return;
    }
    // The job holds copies and no pointer to the controller, since it runs on another thread while
    // the loop goes on using the controller's state. A configured builder takes the place of
    // LogArchive.
    std::function<std::string()> pack = [builder = options_.logArchiveBuilder, fileName,
                                         period = upload.period] {
        if (builder) return builder(fileName);
        return LogArchive::generateLogBackup(framework::Paths::resolve(LOG_DIRECTORY),
                                             framework::Paths::resolve(DIAGNOSTICS_DIRECTORY),
                                             fileName, period);
    };
    std::string filePath;
    std::string packingError;
    // On the loop's thread, before the first archive (LogArchive::prepare).
    if (!options_.logArchiveBuilder) LogArchive::prepare();
    try {
        // On the transfer threads: the worker pool's are for the password checks and the bus.
        filePath = co_await fileTransferClient->runBlocking(std::move(pack));
    } catch (const std::exception& e) {
        packingError = e.what();
    }
    if (!packingError.empty()) {
        log_->warning("Did run into exception while packing " + packingError);
        sendDiagnosticsStatus("UploadFailed");
        diagnosticsRunning = false;
        co_return;
    }
    // Sent once, before the first attempt: retries go through uploadDiagnostics, which does not
    // repeat it.
    sendDiagnosticsStatus("Uploading");
    // One read-only record is shared by the callbacks of every attempt. The limits are clamped
    // here: 0 or negative attempts still mean one try, and a negative interval means no pause.
    uploadDiagnostics(std::make_shared<const PackedDiagnostics>(PackedDiagnostics{
                          FileTransferClient::uploadTarget(remoteUrl, fileName), filePath,
                          std::max(1, upload.attempts), std::max(0.0, upload.retryInterval)}),
                      1);
}

// Starts one attempt and returns; the callback decides between a retry and the end. With attempts
// = 3, failures of attempts 1 and 2 schedule the next one, and a failure of attempt 3 goes to
// finishDiagnostics.
void OcppController::uploadDiagnostics(std::shared_ptr<const PackedDiagnostics> packed,
                                       int attempt) {
    // The callbacks capture a raw this, so each must find this token alive before it touches a
    // member.
    const std::weak_ptr<bool> alive = alive_;
    fileTransferClient->startUpload(
        loop(), packed->target, packed->filePath,
        [this, alive, packed, attempt](FileTransferClient::Result transferSucceeded) {
            if (!alive.lock()) {
                // The controller is gone; its archive must not stay behind.
                std::error_code ec;
                std::filesystem::remove(packed->filePath, ec);
                return;
            }
            // Only TRANSFER_FAILED is retried. Any other result ends the job at once, and
            // finishDiagnostics reports it as uploaded only if it is TRANSFER_SUCCESS.
            if (transferSucceeded == FileTransferClient::Result::TRANSFER_FAILED &&
                attempt < packed->attempts && !_bShutdownActive) {
                framework::logInfo(*log_, "*** Could not upload File, attempt {} of {} in {} s",
                                   attempt + 1, packed->attempts, packed->retryInterval);
                // The archive stays on disk during the pause. Both the controller's life and the
                // shutdown flag are checked again afterwards, as either may have changed while the
                // timer ran.
                loop().callLater(packed->retryInterval, [this, alive, packed, attempt] {
                    if (!alive.lock()) {
                        std::error_code ec;
                        std::filesystem::remove(packed->filePath, ec);
                    } else if (_bShutdownActive) {
                        finishDiagnostics(packed->filePath, false);
                    } else {
                        uploadDiagnostics(packed, attempt + 1);
                    }
                });
                return;
            }
            finishDiagnostics(packed->filePath,
                              transferSucceeded == FileTransferClient::TRANSFER_SUCCESS);
        });
}

// Common end of every upload whose controller still exists: it sends the final status, then
// deletes the archive whether the upload succeeded or not.
void OcppController::finishDiagnostics(const std::string& filePath, bool uploaded) {
    if (uploaded) {
        log_->info("*** Uploaded Diagnostics File ***");
        sendDiagnosticsStatus("Uploaded");
    } else {
        log_->info("*** Could not upload File ***");
        sendDiagnosticsStatus("UploadFailed");
    }
    // cleanupFiles
    std::error_code ec;
    // The error_code overloads keep a file system error from throwing out of the transfer
    // callback, which would skip the reset of diagnosticsRunning below.
    if (std::filesystem::is_regular_file(filePath, ec)) {
        if (std::filesystem::remove(filePath, ec) && !ec)
            framework::logInfo(*log_, "*** {} removed after upload", filePath);
        else
            log_->info("*** IOError: Could not remove zip File ***");
    } else {
        framework::logInfo(*log_, "!!! No removal of {} happened !!!", filePath);
    }
    diagnosticsRunning = false;
}

}  // namespace ocpp
