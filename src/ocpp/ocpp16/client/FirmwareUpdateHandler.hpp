#pragma once
// The firmware update handler's side of an update the central system requested: the hand-over
// of a downloaded image to the update system, and the verdict on that update after the restart.
//
// Hand-over: the image is named in FIRMWARE_REQUEST_PATH ({"file": "<image path>"}), which the
// update system picks up at the restart; FIRMWARE_INFOS_PATH records the update in progress:
// {"version": "<software version being installed>"} when that is known, otherwise
// {"previousVersion": "<software version that handed the image over>"}, with "handOvers" (how
// often the hand-over was carried out) and, once the restart that installs it was asked for,
// "installRestart": true. The update succeeded when the software now running has the named
// version, or, without one, any other version than the previous one. An update whose install
// restart never came (the process restarted before it) is still pending: it is carried out
// again, at most MAX_HAND_OVERS times. Nothing downloaded is run here.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace ocpp {

struct FirmwareUpdateHandler {
    // Resolved through Paths.
    static constexpr std::string_view FIRMWARE_INFOS_PATH = "/data/ocppFirmwareInfos.json";
    static constexpr std::string_view FIRMWARE_REQUEST_PATH =
        "/mnt/persistent-data/uploads/firmwareRequest";
    // Where a downloaded image is kept until the update system takes it.
    static constexpr std::string_view FIRMWARE_IMAGE_PATH =
        "/mnt/persistent-data/uploads/ocppFirmwareImage";

    // Hand-overs of one image without its install restart before it counts as failed.
    static constexpr int MAX_HAND_OVERS = 3;

    // The resolved path of FIRMWARE_INFOS_PATH.
    static std::string firmwareInfosPath();
    static std::string firmwareRequestPath();
    static std::string firmwareImagePath();
    // Hands the image at `imagePath` over to the update system; false when a file could not
    // be written (then nothing is handed over).
    static bool handOverFirmware(const std::string& imagePath, const std::string& runningVersion);
    // True when the file names `runningVersion` (or names another previous version); false
    // otherwise, and when it cannot be read.
    static boost::asio::awaitable<bool> wasSuccessfulOcppFirmwareUpdate(std::string runningVersion);
    // Records that the restart installing the handed-over image is asked for; false when no
    // update is handed over or the record cannot be written.
    static bool markInstallRestart();
    // True when the hand-over is still pending (its install restart never came, the running
    // version is not the new one, the image and its request file are there, fewer than
    // MAX_HAND_OVERS hand-overs) and it is counted as carried out once more; false otherwise,
    // and when the count cannot be written: then the update has its verdict.
    static bool takeUpPendingHandOver(const std::string& runningVersion);
    // Removes the handed-over image and its request file once the update's verdict is out
    // (the image may take hundreds of MB of persistent storage). Never throws.
    static void removeHandedOverImage();
};

}  // namespace ocpp
