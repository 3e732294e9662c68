#pragma once
// What the OCPP client needs of the firmware update handler: the file the handler leaves when it
// starts an update requested by the central system, and the verdict on that update after the
// restart.
//
// The file (JSON) names the version being installed: {"version": "<software version>"}. The
// update succeeded when the software now running has that version. Nothing else is read.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace ocpp {

struct FirmwareUpdateHandler {
    // Resolved through Paths.
    static constexpr std::string_view FIRMWARE_INFOS_PATH = "/data/ocppFirmwareInfos.json";

    // The resolved path of FIRMWARE_INFOS_PATH.
    static std::string firmwareInfosPath();
    // True when the file names `runningVersion`; false when it names another version, has no
    // version or cannot be read.
    static boost::asio::awaitable<bool> wasSuccessfulOcppFirmwareUpdate(std::string runningVersion);
};

}  // namespace ocpp
