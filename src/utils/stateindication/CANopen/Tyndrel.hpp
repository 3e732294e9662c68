#pragma once
// The driver of the CANopen status-light boards (node ids 1 to 6). Its constructor starts the
// one-shot task "ConfigureSLBoardTask": an NMT Reset Communication broadcast, 5 s of collecting
// boot-up messages, then per board its number of LED strips, the answer registrations, every
// strip's auto-configuration name (which names the plug it shows) and the board's identity.
// setLightPatterns programs one pattern per light state on every board and returns the plug
// names found; setLEDColor sets every strip of a plug to a state's pattern at a level.
//
// Every board access is one SDO request through _sendRequest: up to MAX_RETRIES sends, each
// followed by a wait of RESPONSE_TIMEOUT, then one warning. Requests of the driver run one at a
// time in arrival order (the periodic refresh and the controller's worker both write), and a
// request counts only an answer for its own node and entry, so a late answer never confirms
// another request. Everything runs on the loop the driver was built on; the CANopen layer calls
// the callbacks there.

#include "framework/util/OrderedMap.hpp"
#include "hal/can/CanOpenSocket.hpp"
#include "hal/can/EDSObjectDictionary.hpp"
#include "utils/stateindication/StateIndication.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class AsyncMutex;
class Logger;
class Loop;
class Task;
}  // namespace framework

namespace utils {

// A wait of the driver that ran out (patterns not set in time).
class TyndrelTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Tyndrel {
public:
    // Parameter names of the board's object dictionary.
    static constexpr std::string_view SOFTWARE_VERSION = "Manufacturer software version";
    static constexpr std::string_view IDENTITY_OBJECT = "Identity object";
    static constexpr std::string_view VENDOR_ID = "Vendor-ID";
    static constexpr std::string_view PRODUCT_CODE = "Product code";
    static constexpr std::string_view STATUS_LIGHT_CONFIG = "Status light configuration";
    static constexpr std::string_view NR_STATUS_LIGHTS = "Number of status lights";
    static constexpr std::string_view CONTROL_STATUS_LIGHT = "Controlling status light {}";
    static constexpr std::string_view AUTO_CONFIG_NAME = "Auto-configuration names";
    static constexpr std::string_view LIGHT_STATE = "status light state";
    static constexpr std::string_view LIGHT_PATTERNS = "Lighting patterns";
    static constexpr std::string_view LIGHT_PATTERN_ID = "Pattern id";
    static constexpr std::string_view LIGHT_FRAME = "Frame 0";
    static constexpr std::string_view LIGHT_NR_FRAMES = "Number of frames";

    static constexpr std::string_view HOLO_CONFIG_EXTENSION = "Holo";
    static constexpr std::string_view EDS_FILE_NAME = "StatusLightBoardControl.eds";
    // Light state to the board's pattern id, in the order of programming.
    static constexpr std::array<std::pair<RGBState, int>, 7> RGB_TO_LIGHT_PATTERN = {{
        {RGBState::RGB_STATE_OFF, 0},
        {RGBState::RGB_STATE_ERROR, 1},
        {RGBState::RGB_STATE_CHARGING, 2},
        {RGBState::RGB_STATE_READY, 3},
        {RGBState::RGB_STATE_UNAVAILABLE, 4},
        {RGBState::RGB_STATE_PLUGGED, 5},
        {RGBState::RGB_STATE_CHARGING_END, 6},
    }};
    static constexpr double SL_BOARD_DETECTION_TIMEOUT = 5;
    static constexpr double RESPONSE_TIMEOUT = 10;
    static constexpr double CONFIGURE_TIMEOUT = 30;
    static constexpr std::uint8_t RESET_COMMUNICATION_CMD = 130;
    static constexpr std::size_t RESET_COMM_CMD_BYTE_CNT = 2;
    static constexpr std::array<int, 6> NODE_ID_TO_CHECK = {1, 2, 3, 4, 5, 6};
    static constexpr std::string_view PLUG_DETECTION_REGEX = "Plug\\d";
    static constexpr int MAX_RETRIES = 3;
    static constexpr std::string_view CONFIGURE_SL_BOARD_TASK_NAME = "ConfigureSLBoardTask";

    using ColorDict = framework::OrderedMap<RGBState, ColorData>;

    // The data sheet: the installed copy (/usr/share/charger/, below the process root) when
    // there is one, else the source tree's data/StatusLightBoardControl.eds.
    static std::string edsFilePath();

    // Reads the object dictionary (throws hal::EdsError when it cannot) and starts the
    // configuration task on `loop`. `can` is the boards' channel; the driver keeps it.
    Tyndrel(framework::Loop& loop, std::shared_ptr<framework::Logger> logger, std::unique_ptr<hal::SocketCan> can,
            const std::string& edsPath = edsFilePath());
    ~Tyndrel();
    Tyndrel(const Tyndrel&) = delete;
    Tyndrel& operator=(const Tyndrel&) = delete;

    // Waits until the configuration task has ended (throws its error when it failed), programs
    // the patterns of every detected board with the colours of `colorDict` (black for a light
    // state it lacks) and returns the plug names the strips carry.
    boost::asio::awaitable<std::vector<std::string>> setLightPatterns(ColorDict colorDict);
    // Waits at most CONFIGURE_TIMEOUT for the patterns (TyndrelTimeout), then writes every strip
    // whose auto-configuration name contains `plugName`: the state's pattern id and the level
    // (100 without a state of charge or on a "Holo" strip of the plug, else the state of charge
    // cut to a whole number within 0..100).
    boost::asio::awaitable<void> setLEDColor(RGBState rgbState, std::optional<double> stateOfCharge,
                                             std::string plugName);

    // Callbacks of the CANopen layer (node ids bound at registration).
    void callbackNMT(int nodeId, const hal::CANFrameData& canFrame);
    void callbackFirmwareVersion(int nodeId, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value);
    void callbackVendorID(const hal::ODVariable& cob, std::int64_t value, hal::CommandByte cmdByte, int nodeId);
    void callbackProductCode(const hal::ODVariable& cob, std::int64_t value, hal::CommandByte cmdByte, int nodeId);
    void callbackWrite(const hal::ODVariable& cob, std::int64_t data, hal::CommandByte cmdByte, int nodeId);
    void callbackLED(const hal::ODVariable& cob, std::int64_t data, hal::CommandByte cmdByte, int nodeId);
    void callbackLEDautoConfig(int nodeId, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value);

    // One SDO request with its retries (see above); returns true when it was answered.
    boost::asio::awaitable<bool> _sendRequest(int nodeId, hal::ODVariable cob, bool write, std::int64_t value = 0,
                                              double timeout = RESPONSE_TIMEOUT);

    // What tests read.
    const std::vector<int>& detectedNodeIds() const { return _detectedNodeIds; }
    const std::map<int, int>& numberLEDs() const { return _numberLEDs; }
    // (node id, index of the strip's auto-configuration entry).
    using StripKey = std::pair<int, std::uint16_t>;
    struct StripKeyHash {
        std::size_t operator()(const StripKey& k) const noexcept {
            return std::hash<std::uint32_t>{}((static_cast<std::uint32_t>(k.first) << 16) ^ k.second);
        }
    };
    using ConfigLEDs = framework::OrderedMap<StripKey, std::pair<std::string, hal::ODVariable>, StripKeyHash>;
    const ConfigLEDs& configLEDs() const {
        return _configLEDs;
    }
    const std::set<std::string>& detectedPlugNames() const { return _detectedPlugNames; }
    bool configured() const;
    bool patternsSet() const;
    const std::shared_ptr<framework::Task>& configureTask() const { return _configureSLBoardTask; }

private:
    boost::asio::awaitable<void> _configureSLBoard();
    boost::asio::awaitable<void> _requestNumberLEDs();
    void _registerCallbacks();
    boost::asio::awaitable<void> _gatherAutoConfigLEDinfo();
    // The strips of a node (0 for one whose count never came).
    int stripCount(int nodeId) const;
    static std::string stripObject(int strip);
    // A board answered the entry: confirms the request in flight when it is for that node and
    // entry.
    void answered(int nodeId, const hal::ODVariable& cob);

    framework::Loop& loop_;
    std::shared_ptr<framework::Logger> _auxLogger;
    std::unique_ptr<hal::SocketCan> _can;
    std::unique_ptr<hal::CanOpenSocket> _canOpen;
    hal::EDSObjectDictionary _od;
    // Shared with the requests' frames, which may unwind after the driver is gone.
    std::shared_ptr<framework::AsyncMutex> _requestLock;
    std::shared_ptr<framework::AsyncEvent> _answered;
    struct InFlight {
        int nodeId;
        std::uint16_t index;
        std::uint8_t subindex;
    };
    std::optional<InFlight> _inFlight;
    std::unique_ptr<framework::AsyncEvent> _setLightPattern;
    std::unique_ptr<framework::AsyncEvent> _configuredDone;
    std::vector<int> _detectedNodeIds;
    std::map<int, int> _numberLEDs;
    ConfigLEDs _configLEDs;
    std::set<std::string> _detectedPlugNames;
    std::string _configureSLBoardTaskName;
    std::shared_ptr<framework::Task> _configureSLBoardTask;
    std::shared_ptr<bool> alive_;
};

}  // namespace utils
