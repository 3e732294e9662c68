#include "init/Gammeral.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "init/BelcoveHandOver.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"
#include "vehiclelink/transport/HomePlugSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <chrono>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace init {

namespace detail {
std::string_view builtInHardwareText();
}

namespace {

using Json = nlohmann::ordered_json;

framework::Logger& initLog() {
    static const auto logger = framework::getLogger("Gammeral");
    return *logger;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trimmed(std::string text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string textOr(const Json& object, const char* key, std::string fallback = {}) {
    if (object.is_object() && object.contains(key) && object.at(key).is_string()) return object.at(key).get<std::string>();
    return fallback;
}

// A CAN id given as a number or as "0x.." text, within MAX_CAN_ID; none for any other value.
std::optional<int> canIdFrom(const Json& value) {
    long long id = -1;
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > Gammeral::MAX_CAN_ID) return std::nullopt;
        id = static_cast<long long>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        id = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        errno = 0;
        char* end = nullptr;
        id = std::strtoll(text.c_str(), &end, 0);
        if (text.empty() || errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    }
    if (id < 0 || id > Gammeral::MAX_CAN_ID) return std::nullopt;
    return static_cast<int>(id);
}

// --- The checks of the hardware description: kinds and ranges of every value it gives.

// "<path>: <reason>" of a fault.
std::string fault(std::string_view path, std::string_view reason) {
    return std::string(path) + ": " + std::string(reason);
}

std::string kindOf(const Json& value) { return value.type_name(); }

// The value at `key` of `object` must be of kind `kind` ("string", "object", ...) when present.
std::optional<std::string> checkKind(const Json& object, const char* key, const std::string& path,
                                     Json::value_t kind, std::string_view kindName) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const bool fits = kind == Json::value_t::number_integer ? it->is_number_integer() : it->type() == kind;
    if (fits) return std::nullopt;
    return fault(path + "/" + key, "is " + kindOf(*it) + ", not " + std::string(kindName));
}

// Every named entry of `object` must be text when present.
std::optional<std::string> checkTexts(const Json& object, const std::string& path,
                                      std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto why = checkKind(object, key, path, Json::value_t::string, "text")) return why;
    return std::nullopt;
}

// An integer within [low, high] at `key` of `object` when present.
std::optional<std::string> checkInteger(const Json& object, const char* key, const std::string& path,
                                        long long low, long long high) {
    if (auto why = checkKind(object, key, path, Json::value_t::number_integer, "a whole number")) return why;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const bool inRange = it->is_number_unsigned()
                             ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                             : it->get<std::int64_t>() >= low && it->get<std::int64_t>() <= high;
    if (inRange) return std::nullopt;
    return fault(path + "/" + key, it->dump() + " is outside " + std::to_string(low) + " to " + std::to_string(high));
}

// A list at `key` whose every element passes `check(element, path of the element)`.
template <class Check>
std::optional<std::string> checkList(const Json& object, const char* key, Check check) {
    const std::string path = std::string("/") + key;
    if (auto why = checkKind(object, key, "", Json::value_t::array, "a list")) return why;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    for (std::size_t i = 0; i < it->size(); ++i)
        if (auto why = check((*it)[i], path + "/" + std::to_string(i))) return why;
    return std::nullopt;
}

std::optional<std::string> checkObject(const Json& value, const std::string& path) {
    if (value.is_object()) return std::nullopt;
    return fault(path, "is " + kindOf(value) + ", not an object");
}

std::optional<std::string> checkPlug(const Json& plug, const std::string& path) {
    if (auto why = checkObject(plug, path)) return why;
    if (auto why = checkTexts(plug, path, {"name", "type", "modemMac", "modemInterface", "firmwareVersion"}))
        return why;
    const auto canId = plug.find("canId");
    if (canId == plug.end()) return std::nullopt;
    if (!canId->is_number_integer() && !canId->is_string())
        return fault(path + "/canId", "is " + kindOf(*canId) + ", not a whole number or its text");
    if (!canIdFrom(*canId))
        return fault(path + "/canId", canId->dump() + " is no CAN id (0 to " + std::to_string(Gammeral::MAX_CAN_ID) + ")");
    return std::nullopt;
}

// No two plugs of one name or on one CAN id (given as a number or as its text).
std::optional<std::string> checkPlugsUnique(const Json& hardware) {
    const auto plugs = hardware.find("plugs");
    if (plugs == hardware.end()) return std::nullopt;
    for (std::size_t i = 0; i < plugs->size(); ++i) {
        const Json& plug = (*plugs)[i];
        const auto name = plug.find("name");
        const auto canId = plug.find("canId");
        for (std::size_t j = 0; j < i; ++j) {
            const Json& earlier = (*plugs)[j];
            const std::string path = "/plugs/" + std::to_string(i);
            const std::string other = "/plugs/" + std::to_string(j);
            if (const auto earlierName = earlier.find("name");
                name != plug.end() && earlierName != earlier.end() && *name == *earlierName)
                return fault(path + "/name", name->dump() + " is the name of " + other + " too");
            if (const auto earlierCanId = earlier.find("canId");
                canId != plug.end() && earlierCanId != earlier.end() &&
                canIdFrom(*canId) == canIdFrom(*earlierCanId))
                return fault(path + "/canId", canId->dump() + " is the CAN id of " + other + " too");
        }
    }
    return std::nullopt;
}

std::optional<std::string> checkI2cDevice(const Json& device, const std::string& path) {
    if (auto why = checkObject(device, path)) return why;
    return checkTexts(device, path, {"type", "address"});
}

std::optional<std::string> checkMeter(const Json& meter, const std::string& path) {
    if (meter.is_string()) return std::nullopt;
    return fault(path, "is " + kindOf(meter) + ", not text");
}

std::string quotedList(std::vector<std::string> items) {
    for (auto& item : items) item = framework::quotedText(item);
    return framework::bracketList(items);
}

}  // namespace

Json Gammeral::builtInDevHardware() { return Json::parse(detail::builtInHardwareText()); }

std::optional<std::string> Gammeral::checkHardwareDescription(const Json& hardware) {
    if (auto why = checkObject(hardware, "/")) return why;
    if (auto why = checkKind(hardware, "board", "", Json::value_t::object, "an object")) return why;
    if (const auto board = hardware.find("board"); board != hardware.end()) {
        if (auto why = checkTexts(*board, "/board", {"type"})) return why;
        if (auto why = checkInteger(*board, "revision", "/board", 0, std::numeric_limits<int>::max())) return why;
    }
    if (auto why = checkTexts(hardware, "", {"eepromMac"})) return why;
    if (auto why = checkList(hardware, "plugs", checkPlug)) return why;
    if (auto why = checkPlugsUnique(hardware)) return why;
    if (auto why = checkList(hardware, "i2cDevices", checkI2cDevice)) return why;
    if (auto why = checkList(hardware, "energyMeters", checkMeter)) return why;
    return checkInteger(hardware, "cableDetectionValue", "", 0, MAX_CABLE_DETECTION_VALUE);
}

bool Gammeral::interfaceIsUp(const std::string& interface) {
    if (interface.empty() || interface.size() >= IFNAMSIZ) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, interface.c_str(), interface.size());
    const bool known = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    ::close(fd);
    return known && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

Gammeral::Gammeral(GammeralOptions options)
    : options_(std::move(options)), info_{MainBoardType::UNKNOWN, 0} {
    // A description that does not fit is used for nothing: the record says why.
    if (const auto why = checkHardwareDescription(options_.hardware)) {
        info_.warningLoggerEntries.push_back("Hardware description refused: " + *why);
        options_.hardware = Json::object();
    }
    const Json& board = options_.hardware.is_object() && options_.hardware.contains("board")
                            ? options_.hardware.at("board")
                            : Json();
    const auto type = mainBoardTypeFrom(textOr(board, "type", "UNKNOWN"));
    if (!type || board.is_null()) {
        info_.warningLoggerEntries.push_back("Main board type could not be detected");
    }
    info_.mainBoardType = type.value_or(MainBoardType::UNKNOWN);
    if (board.is_object() && board.contains("revision") && board.at("revision").is_number_integer()) {
        info_.boardRevision = board.at("revision").get<int>();
    }
    if (info_.mainBoardType == MainBoardType::DISPLAY) {
        info_.potentialI2cDevices = {defaultPotentialI2cDevices().front()};
    } else if (info_.mainBoardType == MainBoardType::CONTROLLER) {
        info_.basePlug = domain::CCS3PlugData();
    } else if (info_.mainBoardType == MainBoardType::BASE) {
        info_.basePlug = domain::AC1PlugData();
    }
}

Belcove Gammeral::run() {
    info_.loggerEntries.push_back("Main board: " + std::string(toString(info_.mainBoardType)) + " revision " +
                                  std::to_string(info_.boardRevision));
    readSystemOnModule();
    options_.feed();
    readI2cDevices();
    readMacAddress();
    options_.feed();
    readPlugs();
    readMeters();
    options_.feed();
    for (const auto& line : info_.loggerEntries) initLog().info(std::string_view(line));
    for (const auto& line : info_.warningLoggerEntries) initLog().warning(std::string_view(line));
    return std::move(info_);
}

void Gammeral::readSystemOnModule() {
    SystemOnModuleInfo som;
    std::istringstream cpuinfo(readText(options_.proc / "cpuinfo"));
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (key == "processor") {
            ++som.cpuCores;
        } else if ((key == "model name" || key == "Processor") && som.cpuModelName.empty()) {
            som.cpuModelName = value;
        } else if (key == "cpu MHz" && som.cpuClockMHz == 0.0) {
            try {
                som.cpuClockMHz = std::stod(value);
            } catch (const std::exception&) {
            }
        }
    }
    std::istringstream meminfo(readText(options_.proc / "meminfo"));
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemTotal:", 0) == 0) {
            try {
                som.ramSizeKb = std::stoull(trimmed(line.substr(9)));
            } catch (const std::exception&) {
            }
        }
    }
    utsname name{};
    if (::uname(&name) == 0) som.architecture = name.machine;
    info_.somInfo = som;
    info_.loggerEntries.push_back("System on module: " + std::to_string(som.cpuCores) + " x " + som.cpuModelName +
                                  " (" + som.architecture + "), " + std::to_string(som.ramSizeKb) + " kB RAM");
}

namespace {

// The probes' register reads on the board's bus: a pointer write, then the bytes.
class BusAccess final : public I2cBusAccess {
  public:
    explicit BusAccess(hal::I2cBus& bus) : bus_(bus) {}
    std::optional<std::vector<std::uint8_t>> read(int address, std::uint8_t reg, std::size_t count) override {
        const std::uint8_t pointer[] = {reg};
        hal::I2cResult result = bus_.transfer(address, pointer, count);
        if (!result.ok() || result.data.size() != count) return std::nullopt;
        return std::move(result.data);
    }

  private:
    hal::I2cBus& bus_;
};

}  // namespace

void Gammeral::probeI2cDevices() {
    const Json devices = options_.hardware.is_object() ? options_.hardware.value("i2cDevices", Json::array())
                                                       : Json::array();
    const auto described = [&](std::string_view type) -> std::optional<int> {
        if (!devices.is_array()) return std::nullopt;
        for (const Json& device : devices)
            if (textOr(device, "type") == type) return I2cDevice::parseAddress(textOr(device, "address"));
        return std::nullopt;
    };
    BusAccess access(*options_.i2cBus);
    std::vector<std::string> found;
    for (const I2CDeviceKind kind : info_.potentialI2cDevices) {
        const std::string type(kind->name());
        const auto expected = described(type);
        const int address = expected.value_or(kind->getDeviceInfo().second);
        const std::string addressText = I2cDevice::addressText(address);
        const auto [present, information, raw] = kind->isPresent(access, address);
        if (present) {
            info_.foundI2cDevices.push_back(I2cDevice{.address = addressText, .type = type, .isWorking = true});
            found.push_back(type + " (" + addressText + ")");
            if (type == "MC24AA02E48") eepromMac_ = information;
        } else if (expected) {
            // A device the board should carry that does not answer, or answers as another chip:
            // known, and not working.
            info_.foundI2cDevices.push_back(I2cDevice{.address = addressText, .type = type, .isWorking = false});
            info_.warningLoggerEntries.push_back(
                "I2C device " + type + " at " + addressText +
                (raw.empty() ? " does not answer" : " answers as another device"));
        }
    }
    // The temperature and humidity sensor is found by its own driver, not by the probe.
    if (devices.is_array())
        for (const Json& device : devices)
            if (textOr(device, "type") == "Moxtern") {
                const std::string address = textOr(device, "address", "unknown");
                info_.foundI2cDevices.push_back(I2cDevice{.address = address, .type = "Moxtern", .isWorking = true});
                found.push_back("Moxtern (" + address + ")");
            }
    info_.loggerEntries.push_back("Found I2C devices: " + quotedList(found));
}

void Gammeral::readI2cDevices() {
    if (options_.i2cBus) {
        probeI2cDevices();
        return;
    }
    const Json& devices = options_.hardware.value("i2cDevices", Json::array());
    std::vector<std::string> found;
    for (const Json& device : devices) {
        const std::string type = textOr(device, "type");
        const std::string address = textOr(device, "address", "unknown");
        const bool probed = std::any_of(info_.potentialI2cDevices.begin(), info_.potentialI2cDevices.end(),
                                        [&](I2CDeviceKind kind) { return kind->name() == type; });
        // The temperature and humidity sensor is found by its own driver, not by the probe.
        if (!probed && type != "Moxtern") {
            info_.warningLoggerEntries.push_back("I2C device " + type + " at " + address + " is not probed on a " +
                                                 std::string(toString(info_.mainBoardType)) + " board");
            continue;
        }
        info_.foundI2cDevices.push_back(I2cDevice{.address = address, .type = type, .isWorking = true});
        found.push_back(type + " (" + address + ")");
    }
    info_.loggerEntries.push_back("Found I2C devices: " + quotedList(found));
}

void Gammeral::readMacAddress() {
    const bool eeprom = std::any_of(info_.foundI2cDevices.begin(), info_.foundI2cDevices.end(),
                                    [](const I2cDevice& d) { return d.type == "MC24AA02E48" && d.isWorking; });
    // Probed: what the EEPROM gave; else the description's.
    const std::string eepromMac = options_.i2cBus ? eepromMac_ : textOr(options_.hardware, "eepromMac");
    if (eeprom && !eepromMac.empty()) info_.eth0MacAddress = eepromMac;
    const std::string eth0 = trimmed(readText(options_.sysClassNet / "eth0" / "address"));
    if (!eth0.empty() && eth0 != info_.eth0MacAddress) {
        info_.warningLoggerEntries.push_back("Ethernet MAC Address of eth0 (" + eth0 + ") differs from " +
                                             info_.eth0MacAddress + "; eth0's is used");
        info_.eth0MacAddress = eth0;
    }
    info_.loggerEntries.push_back("Ethernet MAC Address: " + info_.eth0MacAddress);
}

void Gammeral::readPlugs() {
    const Json& plugs = options_.hardware.value("plugs", Json::array());
    std::vector<std::string> names;
    for (const Json& p : plugs) {
        const std::string name = textOr(p, "name");
        const auto canId = canIdFrom(p.contains("canId") ? p.at("canId") : Json());
        if (name.empty() || !canId) {
            info_.warningLoggerEntries.push_back("Plug entry without name or CAN id skipped: " + p.dump());
            continue;
        }
        auto plug = std::make_shared<domain::PelkPlugData>();
        plug->name = name;
        plug->plugType = textOr(p, "type", "CCS");
        plug->canId = *canId;
        plug->qcaMacAddress = textOr(p, "modemMac");
        const std::string firmware = textOr(p, "firmwareVersion");
        if (!firmware.empty()) info_.pelkiFirmwareVersions[I2cDevice::addressText(*canId)] = firmware;
        const std::string modem = textOr(p, "modemInterface");
        if (plug->plugType == "CCS" && !modem.empty()) {
            plug->qcaInterface = modem;
            createSockets(*plug);
        }
        info_.initializedPlugs.push_back(plug);
        names.push_back(name);
        options_.feed();
    }
    std::sort(names.begin(), names.end());
    info_.loggerEntries.push_back("Found Plugs: " + quotedList(names));
}

void Gammeral::createSockets(domain::PelkPlugData& plug) {
    const std::string& interface = plug.qcaInterface;
    if (!interfaceIsUp(interface)) {
        info_.warningLoggerEntries.push_back("Interface " + interface + " of " + plug.name +
                                             " is not up: no vehicle-link sockets");
        return;
    }
    plug.hpgpSocket = createWithTries("HomePlug", [&] { return vehiclelink::HomePlugSocket::createSocket(interface); },
                                      interface);
    plug.udpSocket = createWithTries("UDP", [&] { return vehiclelink::HalvekUDPServer::createSocket(interface); },
                                     interface);
    plug.tcpSocket = createWithTries("TCP", [&] { return vehiclelink::HalvekTCPServer::createSocket(interface); },
                                     interface);
    plug.tlsSocket = createWithTries("TLS", [&] { return vehiclelink::HalvekTCPServer::createSocket(interface); },
                                     interface);
    info_.initializedQcaDevices.push_back(
        QcaDevice{.plug = plug.name, .address = plug.qcaMacAddress, .interface = interface});
}

domain::SocketHandlePtr Gammeral::createWithTries(const std::string& what, const std::function<int()>& create,
                                          const std::string& interface) {
    std::string error;
    for (int attempt = 1; attempt <= options_.socketTries; ++attempt) {
        try {
            return std::make_shared<domain::SocketHandle>(create());
        } catch (const std::exception& e) {
            error = e.what();
        }
        options_.feed();
        if (attempt < options_.socketTries) {
            std::this_thread::sleep_for(std::chrono::duration<double>(options_.retryPause));
        }
    }
    info_.warningLoggerEntries.push_back("No " + what + " socket on " + interface + " after " +
                                         std::to_string(options_.socketTries) + " tries: " + error);
    return nullptr;
}

void Gammeral::readMeters() {
    const Json& meters = options_.hardware.value("energyMeters", Json::array());
    for (const Json& m : meters) {
        if (m.is_string()) info_.foundEnergyMeters.push_back(m.get<std::string>());
    }
    info_.loggerEntries.push_back("Found Energy Meters: " + quotedList(info_.foundEnergyMeters));
    // Checked with the description: a whole number within its range.
    info_.cableDetectionValue = options_.hardware.value("cableDetectionValue", 0);
}

}  // namespace init
