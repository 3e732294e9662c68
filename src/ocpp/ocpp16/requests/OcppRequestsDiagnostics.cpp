// ReceivedOcppMessageHandlers: GetDiagnostics starts the controller's log archive upload, with
// the request's retries and the period of its logs.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/model/GetDiagnosticsResponse.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "framework/async/Task.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/TimeText.hpp"

#include <algorithm>

namespace ocpp {

// Checks the target and the period, fixes the file name and answers with it; the upload itself
// begins only after the answer. Each refusal answers with a null fileName, as the response has no
// status to carry it.
framework::Deferred ReceivedOcppMessageHandlers::receiveGetDiagnostics(MessagePtr request) {
    calls.emplace_back("receiveGetDiagnostics");
    auto response = std::make_shared<GetDiagnosticsResponse>();
    const Value& locationField = request->field("location");
    const std::string location =
        locationField.isText() ? std::string(locationField.text()) : std::string();
    // No file name: nothing will be uploaded (one upload at a time; only the upload schemes).
    if (ocpp_.diagnosticsRunning) {
        ocpp_.logger().info("!!! GetDiagnostics: an upload is running already");
        response->field("fileName") = Json();
        return answer(response);
    }
    if (!FileTransferClient::isAllowedTarget(location)) {
        ocpp_.logger().warning(
            "!!! GetDiagnostics refused: only ftp, ftps, http and https targets");
        response->field("fileName") = Json();
        return answer(response);
    }
    DiagnosticsUpload upload;
    // The request counts retries, the upload counts attempts, so one is added. An absent or
    // unreadable value gives 1 attempt, 3 gives 4, and -2 is raised to 0 and gives 1.
    const long long retries = wholeNumberOf(request->field("retries")).value_or(0);
    upload.attempts = 1 + static_cast<int>(std::clamp<long long>(retries, 0, MAX_TRANSFER_RETRIES));
    upload.retryInterval = DEFAULT_TRANSFER_RETRY_INTERVAL;
    // An interval of 0 is accepted and means no pause between attempts; a negative or unreadable
    // one keeps the default, and a large one is capped.
    if (const auto interval = wholeNumberOf(request->field("retryInterval")); interval && *interval >= 0)
        upload.retryInterval = static_cast<double>(std::min(*interval, MAX_TRANSFER_RETRY_INTERVAL));
    // The period's ends: absent, or a date-time that can be read.
    bool periodReadable = true;
    // Returns none for an absent end as well as for an unreadable one, so the flag tells them
    // apart: the first leaves the period open on that side, the second refuses the request.
    const auto end = [&](std::string_view name) -> std::optional<double> {
        const Value& field = request->field(name);
        if (!field.isText() || field.text().empty()) return std::nullopt;
        const auto seconds = framework::stringToSeconds(field.text());
        if (!seconds) periodReadable = false;
        return seconds;
    };
    upload.period = {.from = end("startTime"), .to = end("stopTime")};
    // The ends are compared only if both are given. Equal ends pass; a start after the stop does
    // not.
    if (!periodReadable ||
        (upload.period.from && upload.period.to && *upload.period.from > *upload.period.to)) {
        ocpp_.logger().warning("!!! GetDiagnostics refused: startTime or stopTime unusable");
        response->field("fileName") = Json();
        return answer(response);
    }
    const std::string fileName = ocpp_.generateGetDiagnosticsFilename();
    // Set before the answer, so a second request arriving before the upload begins is already
    // turned away.
    ocpp_.diagnosticsRunning = true;
    framework::logInfo(ocpp_.logger(), "*** GetDiagnostics: {} ({} attempts)", fileName,
                       upload.attempts);
    // The task is kept in a member because it has to outlive this call; name, target and settings
    // are copied for the same reason.
    afterAnswer([this, fileName, location, upload] {
        diagnosticsTask_ = framework::Task::create(
            loop(), ocpp_.backupAndUploadLogs(fileName, location, upload), "OCPP-GetDiagnostics");
    });
    response->field("fileName") = fileName;
    return answer(response);
}

}  // namespace ocpp
