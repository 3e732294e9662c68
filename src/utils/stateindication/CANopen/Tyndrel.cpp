// Set-up, callbacks, SDO requests and the configuration task of the status-light board driver.

#include "utils/stateindication/CANopen/Tyndrel.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#ifndef CHARGER_SOURCE_DATA_DIR
#define CHARGER_SOURCE_DATA_DIR "data"
#endif

namespace utils {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(const std::vector<std::uint8_t>& b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= b.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The plug names "Plug" + one digit in a text, left to right, not overlapping (the matches of
// PLUG_DETECTION_REGEX).
std::vector<std::string> plugNamesIn(std::string_view text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i + 5 <= text.size()) {
        if (text.compare(i, 4, "Plug") == 0 && std::isdigit(static_cast<unsigned char>(text[i + 4]))) {
            found.emplace_back(text.substr(i, 5));
            i += 5;
        } else {
            ++i;
        }
    }
    return found;
}

}  // namespace

std::string Tyndrel::edsFilePath() {
    std::string systemPath = "/usr/share/charger/";
    systemPath += EDS_FILE_NAME;
    const auto installed = framework::Paths::resolve(systemPath);
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
    return CHARGER_SOURCE_DATA_DIR "/StatusLightBoardControl.eds";
}

std::string Tyndrel::stripObject(int strip) {
    std::string name(CONTROL_STATUS_LIGHT);
    name.replace(name.find("{}"), 2, std::to_string(strip));
    return name;
}

Tyndrel::Tyndrel(framework::Loop& loop, std::shared_ptr<framework::Logger> logger, std::unique_ptr<hal::SocketCan> can,
                 const std::string& edsPath)
    : loop_(loop),
      _auxLogger(std::move(logger)),
      _can(std::move(can)),
      _od(edsPath),
      _requestLock(std::make_shared<framework::AsyncMutex>(loop)),
      _answered(std::make_shared<framework::AsyncEvent>(loop)),
      _setLightPattern(std::make_unique<framework::AsyncEvent>(loop)),
      _configuredDone(std::make_unique<framework::AsyncEvent>(loop)),
      alive_(std::make_shared<bool>(true)) {
    if (!_can) throw std::invalid_argument("the status-light boards need a CAN channel");
    // The layer gives a transfer up when the driver's wait for it ends.
    _canOpen = std::make_unique<hal::CanOpenSocket>(loop, *_can, hal::CanOpenSocket::Options{.sdoTimeout = RESPONSE_TIMEOUT});
    _configureSLBoardTaskName = std::string(CONFIGURE_SL_BOARD_TASK_NAME);
    _configureSLBoardTask = framework::Task::create(loop, _configureSLBoard(), _configureSLBoardTaskName);
    _configureSLBoardTask->addDoneCallback(framework::handleTaskResultShouldStop);
}

Tyndrel::~Tyndrel() {
    *alive_ = false;
    if (_configureSLBoardTask) _configureSLBoardTask->cancel();
}

bool Tyndrel::configured() const { return _configuredDone->is_set(); }
bool Tyndrel::patternsSet() const { return _setLightPattern->is_set(); }

int Tyndrel::stripCount(int nodeId) const {
    const auto it = _numberLEDs.find(nodeId);
    return it == _numberLEDs.end() ? 0 : it->second;
}

// ------------------------------------------------------------------ callbacks

void Tyndrel::answered(int nodeId, const hal::ODVariable& cob) {
    if (_inFlight && _inFlight->nodeId == nodeId && _inFlight->index == cob.index && _inFlight->subindex == cob.subindex)
        _answered->set();
}

void Tyndrel::callbackNMT(int nodeId, const hal::CANFrameData&) { _detectedNodeIds.push_back(nodeId); }

void Tyndrel::callbackFirmwareVersion(int nodeId, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value) {
    if (!isUtf8(value)) return;  // counts as unanswered
    _auxLogger->info(fmt::format("StatusLight Board ({:x})- Firmware version: {}", nodeId,
                                 std::string(value.begin(), value.end())));
    answered(nodeId, cob);
}

void Tyndrel::callbackVendorID(const hal::ODVariable& cob, std::int64_t value, hal::CommandByte, int nodeId) {
    _auxLogger->info(fmt::format("StatusLight Board ({:x})- VendorID: {}", nodeId, value));
    answered(nodeId, cob);
}

void Tyndrel::callbackProductCode(const hal::ODVariable& cob, std::int64_t value, hal::CommandByte, int nodeId) {
    _auxLogger->info(fmt::format("StatusLight Board ({:x})- Product Code: {}", nodeId, value));
    answered(nodeId, cob);
}

void Tyndrel::callbackWrite(const hal::ODVariable& cob, std::int64_t, hal::CommandByte cmdByte, int nodeId) {
    if (cmdByte == hal::CommandByte::SUCCESS_WRITE) {
        answered(nodeId, cob);
        return;
    }
    _auxLogger->warning(fmt::format("Couldn't write index {}, subindex{}", cob.index, cob.subindex));
}

void Tyndrel::callbackLED(const hal::ODVariable& cob, std::int64_t data, hal::CommandByte cmdByte, int nodeId) {
    if (cmdByte == hal::CommandByte::SUCCESS_READ_1_BYTE) {
        _numberLEDs[nodeId] = static_cast<int>(data);
        answered(nodeId, cob);
        _auxLogger->info(fmt::format("For SL-Board {}, {} LED strips are found.", nodeId, data));
        return;
    }
    _auxLogger->warning(
        fmt::format("couldn't read number of LEDs of {:x}, index {}, subindex{}", nodeId, cob.index, cob.subindex));
}

void Tyndrel::callbackLEDautoConfig(int nodeId, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value) {
    if (!isUtf8(value)) return;  // counts as unanswered
    std::string ledConfigDescription(value.begin(), value.end());
    const auto plugNames = plugNamesIn(ledConfigDescription);
    _configLEDs.insert_or_assign(StripKey{nodeId, cob.index}, std::make_pair(std::move(ledConfigDescription), cob));
    if (!plugNames.empty()) _detectedPlugNames.insert(plugNames.back());
    answered(nodeId, cob);
}

// ------------------------------------------------------------------ SDO requests

boost::asio::awaitable<bool> Tyndrel::_sendRequest(int nodeId, hal::ODVariable cob, bool write, std::int64_t value,
                                                   double timeout) {
    // One request of the driver in flight at a time, in arrival order. A request cancelled with
    // the driver unwinds after it: the lock and the event it holds stay alive, the driver's
    // fields are left alone.
    const auto requestLock = _requestLock;
    const auto answeredEvent = _answered;
    const auto alive = alive_;
    auto lock = requestLock->lock();
    auto guard = co_await std::move(lock);
    struct Clear {
        Tyndrel& self;
        const std::shared_ptr<bool>& alive;
        const std::shared_ptr<framework::AsyncEvent>& answered;
        ~Clear() {
            answered->clear();
            if (*alive) self._inFlight.reset();
        }
    } clear{*this, alive, answeredEvent};
    _inFlight = InFlight{nodeId, cob.index, cob.subindex};
    int tryCnt = 0;
    bool success = false;
    while (!success && tryCnt < MAX_RETRIES) {
        _answered->clear();
        _canOpen->sendSdoRequest(nodeId, cob, write, value);
        auto wait = _answered->wait(timeout);
        success = co_await std::move(wait);
        if (!success) ++tryCnt;
    }
    if (!success)
        _auxLogger->warning(fmt::format("Max trys ({}) reached! NodeId 0x{:x}, index 0x{:x}, subindex 0x{:x} did not respond.",
                                        MAX_RETRIES, nodeId, cob.index, cob.subindex));
    co_return success;
}

// ------------------------------------------------------------------ configuration task

boost::asio::awaitable<void> Tyndrel::_configureSLBoard() {
    const std::vector<int> nodes(NODE_ID_TO_CHECK.begin(), NODE_ID_TO_CHECK.end());
    _canOpen->startListeningNMT(nodes, [this](int nodeId, const hal::CANFrameData& frame) { callbackNMT(nodeId, frame); });
    _canOpen->sendNMTbrodcast(RESET_COMMUNICATION_CMD, RESET_COMM_CMD_BYTE_CNT);
    auto window = loop_.sleep(SL_BOARD_DETECTION_TIMEOUT);
    co_await std::move(window);
    _canOpen->stopListeningNMT(nodes);

    auto counts = _requestNumberLEDs();
    co_await std::move(counts);
    _registerCallbacks();
    auto names = _gatherAutoConfigLEDinfo();
    co_await std::move(names);

    const hal::ODVariable firmware = _od.getCOBbyName(SOFTWARE_VERSION);
    const hal::ODVariable vendorId = _od.getCOBbyName(IDENTITY_OBJECT, VENDOR_ID);
    const hal::ODVariable productCode = _od.getCOBbyName(IDENTITY_OBJECT, PRODUCT_CODE);
    const std::vector<int> detected = _detectedNodeIds;
    for (const int nodeId : detected) {
        for (const auto* cob : {&firmware, &vendorId, &productCode}) {
            auto read = _sendRequest(nodeId, *cob, false, 0);
            co_await std::move(read);
        }
    }
    _configuredDone->set();
}

boost::asio::awaitable<void> Tyndrel::_requestNumberLEDs() {
    const hal::ODVariable cobNumberOfStatusLight = _od.getCOBbyName(STATUS_LIGHT_CONFIG, NR_STATUS_LIGHTS);
    const std::vector<int> detected = _detectedNodeIds;
    for (const int nodeId : detected) {
        _canOpen->registerSdoCallback(nodeId, cobNumberOfStatusLight,
                                      [this, nodeId](const hal::ODVariable& cob, std::int64_t data, hal::CommandByte cmd) {
                                          callbackLED(cob, data, cmd, nodeId);
                                      });
        _canOpen->startSdoListening(nodeId);
        auto read = _sendRequest(nodeId, cobNumberOfStatusLight, false, 0);
        co_await std::move(read);
        _canOpen->stopSdoListening(nodeId);
        // A board whose count never came is served as one without strips; the others go on.
        if (!_numberLEDs.contains(nodeId))
            _auxLogger->warning(fmt::format(
                "SL-Board {} did not report its number of LED strips; none of its strips is configured", nodeId));
    }
}

void Tyndrel::_registerCallbacks() {
    const hal::ODVariable _cobFirmware = _od.getCOBbyName(SOFTWARE_VERSION);
    const hal::ODVariable _cobVendorId = _od.getCOBbyName(IDENTITY_OBJECT, VENDOR_ID);
    const hal::ODVariable _cobProductCode = _od.getCOBbyName(IDENTITY_OBJECT, PRODUCT_CODE);
    const hal::ODVariable cobLightPatternId = _od.getCOBbyName(LIGHT_PATTERNS, LIGHT_PATTERN_ID);
    const hal::ODVariable cobLightPatternFrame = _od.getCOBbyName(LIGHT_PATTERNS, LIGHT_FRAME);
    const hal::ODVariable cobLightPatternNrFrames = _od.getCOBbyName(LIGHT_PATTERNS, LIGHT_NR_FRAMES);
    const auto write = [this](int nodeId) {
        return [this, nodeId](const hal::ODVariable& cob, std::int64_t data, hal::CommandByte cmd) {
            callbackWrite(cob, data, cmd, nodeId);
        };
    };
    for (const int nodeId : _detectedNodeIds) {
        for (int i = 0; i < stripCount(nodeId); ++i) {
            const auto& _cobAutoConfig = _od.getCOBbyName(stripObject(i), AUTO_CONFIG_NAME);
            _canOpen->registerSdoUploadCallback(
                nodeId, _cobAutoConfig,
                [this](int node, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value) {
                    callbackLEDautoConfig(node, cob, value);
                });
            const auto& cobSetLight = _od.getCOBbyName(stripObject(i), LIGHT_STATE);
            _canOpen->registerSdoCallback(nodeId, cobSetLight, write(nodeId));
        }
        _canOpen->registerSdoUploadCallback(
            nodeId, _cobFirmware, [this](int node, const hal::ODVariable& cob, const std::vector<std::uint8_t>& value) {
                callbackFirmwareVersion(node, cob, value);
            });
        _canOpen->registerSdoCallback(nodeId, _cobVendorId,
                                      [this, nodeId](const hal::ODVariable& cob, std::int64_t v, hal::CommandByte cmd) {
                                          callbackVendorID(cob, v, cmd, nodeId);
                                      });
        _canOpen->registerSdoCallback(nodeId, _cobProductCode,
                                      [this, nodeId](const hal::ODVariable& cob, std::int64_t v, hal::CommandByte cmd) {
                                          callbackProductCode(cob, v, cmd, nodeId);
                                      });
        _canOpen->registerSdoCallback(nodeId, cobLightPatternId, write(nodeId));
        _canOpen->registerSdoCallback(nodeId, cobLightPatternFrame, write(nodeId));
        _canOpen->registerSdoCallback(nodeId, cobLightPatternNrFrames, write(nodeId));
        _canOpen->startSdoListening(nodeId);
    }
}

boost::asio::awaitable<void> Tyndrel::_gatherAutoConfigLEDinfo() {
    const std::vector<int> detected = _detectedNodeIds;
    for (const int nodeId : detected) {
        for (int i = 0; i < stripCount(nodeId); ++i) {
            const hal::ODVariable _cobAutoConfig = _od.getCOBbyName(stripObject(i), AUTO_CONFIG_NAME);
            auto read = _sendRequest(nodeId, _cobAutoConfig, false, 0);
            co_await std::move(read);
        }
    }
}

// ------------------------------------------------------------------ patterns and strip states

boost::asio::awaitable<std::vector<std::string>> Tyndrel::setLightPatterns(ColorDict colorDict) {
    // The configuration task may take longer than any fixed limit (a silent board costs 30 s
    // per request): wait for its end, and fail at once when it failed.
    const auto task = _configureSLBoardTask;
    auto end = task->wait();
    co_await std::move(end);
    if (task->exception()) std::rethrow_exception(task->exception());
    if (task->cancelled()) throw TyndrelTimeout("the status-light board configuration was cancelled");

    const hal::ODVariable patternId = _od.getCOBbyName(LIGHT_PATTERNS, LIGHT_PATTERN_ID);
    const hal::ODVariable frame = _od.getCOBbyName(LIGHT_PATTERNS, LIGHT_FRAME);
    static const ColorData fallback{{0, 0, 0}, {}, 6};
    const std::vector<int> detected = _detectedNodeIds;
    for (const int nodeId : detected) {
        for (const auto& [state, id] : RGB_TO_LIGHT_PATTERN) {
            auto writeId = _sendRequest(nodeId, patternId, true, id);
            co_await std::move(writeId);
            const auto it = colorDict.find(state);
            const ColorData& colour = it == colorDict.end() ? fallback : it->second;
            std::int64_t packed = 0;
            for (auto c = colour.rgbVal.rbegin(); c != colour.rgbVal.rend(); ++c) packed = (packed << 8) | *c;
            auto writeColour = _sendRequest(nodeId, frame, true, packed);
            co_await std::move(writeColour);
        }
    }
    _setLightPattern->set();
    co_return std::vector<std::string>(_detectedPlugNames.begin(), _detectedPlugNames.end());
}

boost::asio::awaitable<void> Tyndrel::setLEDColor(RGBState rgbState, std::optional<double> stateOfCharge,
                                                  std::string plugName) {
    auto patterns = _setLightPattern->wait(CONFIGURE_TIMEOUT);
    if (!co_await std::move(patterns)) throw TyndrelTimeout("the status-light patterns are not set");
    int pattern = 0;
    for (const auto& [state, id] : RGB_TO_LIGHT_PATTERN)
        if (state == rgbState) pattern = id;
    // The strips of the plug as they stand now.
    struct StripWrite {
        int nodeId;
        hal::ODVariable cob;
        std::int64_t value;
    };
    std::vector<StripWrite> writes;
    for (const auto& [key, strip] : _configLEDs) {
        const int numberLED = key.second & 0xFF;
        const hal::ODVariable& cobSetLight = _od.getCOBbyName(stripObject(numberLED - 1), LIGHT_STATE);
        const std::string& name = strip.first;
        if (name.find(plugName) == std::string::npos) continue;
        int level = 100;
        if (stateOfCharge && name.find(std::string(HOLO_CONFIG_EXTENSION) + plugName) == std::string::npos) {
            // Level and pattern id share the strip's word: keep the level inside 0..100.
            const double soc = std::isnan(*stateOfCharge) ? 0.0 : std::clamp(*stateOfCharge, 0.0, 100.0);
            level = static_cast<int>(std::trunc(soc));
        }
        writes.push_back({key.first, cobSetLight, level | (pattern << 8)});
    }
    for (const auto& w : writes) {
        auto write = _sendRequest(w.nodeId, w.cob, true, w.value);
        co_await std::move(write);
    }
    co_return;
}

}  // namespace utils
