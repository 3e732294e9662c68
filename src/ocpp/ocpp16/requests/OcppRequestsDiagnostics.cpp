// ReceivedOcppMessageHandlers: GetDiagnostics starts the controller's log archive upload.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/model/GetDiagnosticsResponse.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include "framework/async/Task.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace ocpp {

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
    const std::string fileName = ocpp_.generateGetDiagnosticsFilename();
    ocpp_.diagnosticsRunning = true;
    framework::logInfo(ocpp_.logger(), "*** GetDiagnostics: {}", fileName);
    afterAnswer([this, fileName, location] {
        diagnosticsTask_ = framework::Task::create(
            loop(), ocpp_.backupAndUploadLogs(fileName, location), "OCPP-GetDiagnostics");
    });
    response->field("fileName") = fileName;
    return answer(response);
}

}  // namespace ocpp
