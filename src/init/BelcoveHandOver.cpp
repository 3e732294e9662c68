#include "init/BelcoveHandOver.hpp"

#include "framework/logging/Logger.hpp"

#include <fcntl.h>

#include <map>
#include <set>
#include <stdexcept>

namespace init {

namespace {

using Json = nlohmann::ordered_json;

Json socketField(const domain::SocketHandlePtr& socket, bool withSockets) {
    if (!withSockets || !socket || !socket->valid()) return nullptr;
    return socket->fd();
}

Json plugDocument(const domain::PelkPlugData& plug, bool withSockets) {
    return Json{{"name", plug.name},
                {"plugType", plug.plugType},
                {"canId", plug.canId},
                {"qcaInterface", plug.qcaInterface},
                {"qcaMacAddress", plug.qcaMacAddress},
                {"hpgpSocket", socketField(plug.hpgpSocket, withSockets)},
                {"udpSocket", socketField(plug.udpSocket, withSockets)},
                {"tcpSocket", socketField(plug.tcpSocket, withSockets)},
                {"tlsSocket", socketField(plug.tlsSocket, withSockets)},
                {"isDummy", plug.isDummy}};
}

const Json& member(const Json& object, const char* name) {
    if (!object.is_object() || !object.contains(name)) {
        throw std::runtime_error(std::string("hand-over document lacks '") + name + "'");
    }
    return object.at(name);
}

template <class T>
T value(const Json& object, const char* name) {
    try {
        return member(object, name).get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(std::string("hand-over field '") + name + "' has the wrong type");
    }
}

// One handle per descriptor, however often the document names it.
struct Adopter {
    std::map<int, domain::SocketHandlePtr> handles;

    domain::SocketHandlePtr adopt(const Json& plug, const char* name) {
        const Json& field = member(plug, name);
        if (field.is_null()) return nullptr;
        if (!field.is_number_integer() || field.get<long long>() < 0) {
            throw std::runtime_error(std::string("hand-over socket '") + name + "' is not a descriptor");
        }
        const int fd = field.get<int>();
        auto& handle = handles[fd];
        if (!handle) {
            if (::fcntl(fd, F_GETFD) < 0) {
                throw std::runtime_error("hand-over socket " + std::to_string(fd) + " was not inherited");
            }
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            handle = std::make_shared<domain::SocketHandle>(fd);
        }
        return handle;
    }
};

domain::PelkPlugDataPtr plugFrom(const Json& doc, Adopter& adopter) {
    auto plug = std::make_shared<domain::PelkPlugData>();
    plug->name = value<std::string>(doc, "name");
    plug->plugType = value<std::string>(doc, "plugType");
    plug->canId = value<int>(doc, "canId");
    plug->qcaInterface = value<std::string>(doc, "qcaInterface");
    plug->qcaMacAddress = value<std::string>(doc, "qcaMacAddress");
    plug->hpgpSocket = adopter.adopt(doc, "hpgpSocket");
    plug->udpSocket = adopter.adopt(doc, "udpSocket");
    plug->tcpSocket = adopter.adopt(doc, "tcpSocket");
    plug->tlsSocket = adopter.adopt(doc, "tlsSocket");
    plug->isDummy = value<bool>(doc, "isDummy");
    return plug;
}

}  // namespace

std::optional<MainBoardType> mainBoardTypeFrom(std::string_view text) {
    for (auto type : {MainBoardType::DISPLAY, MainBoardType::CONTROLLER, MainBoardType::BASE, MainBoardType::UNKNOWN}) {
        if (toString(type) == text) return type;
    }
    return std::nullopt;
}

Json handOverDocument(const Belcove& info, bool withSockets) {
    Json doc = Json::object();
    doc["mainBoardType"] = std::string(toString(info.mainBoardType));
    doc["boardRevision"] = info.boardRevision;
    doc["loggerEntries"] = info.loggerEntries;
    doc["warningLoggerEntries"] = info.warningLoggerEntries;
    if (info.somInfo) {
        doc["somInfo"] = Json{{"cpuCores", info.somInfo->cpuCores},
                              {"cpuClockMHz", info.somInfo->cpuClockMHz},
                              {"architecture", info.somInfo->architecture},
                              {"cpuModelName", info.somInfo->cpuModelName},
                              {"ramSizeKb", info.somInfo->ramSizeKb}};
    } else {
        doc["somInfo"] = nullptr;
    }
    doc["eth0MacAddress"] = info.eth0MacAddress;
    doc["basePlug"] = info.basePlug ? plugDocument(*info.basePlug, withSockets) : Json(nullptr);
    // The base plug may be one of the initialised plugs: the same record on both sides.
    Json baseIndex = nullptr;
    Json plugs = Json::array();
    for (std::size_t i = 0; i < info.initializedPlugs.size(); ++i) {
        const auto& plug = info.initializedPlugs[i];
        if (!plug) throw std::invalid_argument("initializedPlugs holds an empty plug record");
        if (plug == info.basePlug) baseIndex = i;
        plugs.push_back(plugDocument(*plug, withSockets));
    }
    doc["initializedPlugs"] = std::move(plugs);
    doc["basePlugIndex"] = baseIndex;
    doc["pelkiFirmwareVersions"] = Json::object();
    for (const auto& [canId, version] : info.pelkiFirmwareVersions) doc["pelkiFirmwareVersions"][canId] = version;
    Json kinds = Json::array();
    for (auto kind : info.potentialI2cDevices) kinds.push_back(std::string(kind->name()));
    doc["potentialI2cDevices"] = std::move(kinds);
    Json devices = Json::array();
    for (const auto& d : info.foundI2cDevices) {
        devices.push_back(Json{{"address", d.address}, {"type", d.type}, {"isWorking", d.isWorking}});
    }
    doc["foundI2cDevices"] = std::move(devices);
    Json modems = Json::array();
    for (const auto& q : info.initializedQcaDevices) {
        modems.push_back(Json{{"plug", q.plug}, {"address", q.address}, {"interface", q.interface}});
    }
    doc["initializedQcaDevices"] = std::move(modems);
    doc["foundEnergyMeters"] = info.foundEnergyMeters;
    doc["cableDetectionValue"] = info.cableDetectionValue;
    return doc;
}

std::vector<int> socketDescriptors(const Belcove& info) {
    std::vector<int> fds;
    std::set<int> seen;
    auto add = [&](const domain::SocketHandlePtr& s) {
        if (s && s->valid() && seen.insert(s->fd()).second) fds.push_back(s->fd());
    };
    auto addPlug = [&](const domain::PelkPlugDataPtr& p) {
        if (!p) return;
        add(p->hpgpSocket);
        add(p->udpSocket);
        add(p->tcpSocket);
        add(p->tlsSocket);
    };
    addPlug(info.basePlug);
    for (const auto& p : info.initializedPlugs) addPlug(p);
    return fds;
}

Belcove belcoveFromHandOver(const Json& doc) {
    if (!doc.is_object()) throw std::runtime_error("hand-over document is not an object");
    const auto board = mainBoardTypeFrom(value<std::string>(doc, "mainBoardType"));
    if (!board) throw std::runtime_error("hand-over document names an unknown main board type");
    Belcove info{*board, value<int>(doc, "boardRevision")};
    info.loggerEntries = value<std::vector<std::string>>(doc, "loggerEntries");
    info.warningLoggerEntries = value<std::vector<std::string>>(doc, "warningLoggerEntries");
    if (const Json& som = member(doc, "somInfo"); !som.is_null()) {
        info.somInfo = SystemOnModuleInfo{.cpuCores = value<int>(som, "cpuCores"),
                                          .cpuClockMHz = value<double>(som, "cpuClockMHz"),
                                          .architecture = value<std::string>(som, "architecture"),
                                          .cpuModelName = value<std::string>(som, "cpuModelName"),
                                          .ramSizeKb = value<std::uint64_t>(som, "ramSizeKb")};
    }
    info.eth0MacAddress = value<std::string>(doc, "eth0MacAddress");
    Adopter adopter;
    for (const Json& plug : member(doc, "initializedPlugs")) info.initializedPlugs.push_back(plugFrom(plug, adopter));
    if (const Json& index = member(doc, "basePlugIndex"); !index.is_null()) {
        const auto i = index.get<std::size_t>();
        if (i >= info.initializedPlugs.size()) throw std::runtime_error("hand-over base plug index out of range");
        info.basePlug = info.initializedPlugs[i];
    } else if (const Json& base = member(doc, "basePlug"); !base.is_null()) {
        info.basePlug = plugFrom(base, adopter);
    }
    info.pelkiFirmwareVersions = value<std::map<std::string, std::string>>(doc, "pelkiFirmwareVersions");
    info.potentialI2cDevices.clear();
    for (const auto& name : value<std::vector<std::string>>(doc, "potentialI2cDevices")) {
        I2CDeviceKind found = nullptr;
        for (auto kind : defaultPotentialI2cDevices()) {
            if (kind->name() == name) found = kind;
        }
        if (!found) throw std::runtime_error("hand-over document names an unknown I2C device kind " + name);
        info.potentialI2cDevices.push_back(found);
    }
    for (const Json& d : member(doc, "foundI2cDevices")) {
        info.foundI2cDevices.push_back(I2cDevice{.address = value<std::string>(d, "address"),
                                                 .type = value<std::string>(d, "type"),
                                                 .isWorking = value<bool>(d, "isWorking")});
    }
    for (const Json& q : member(doc, "initializedQcaDevices")) {
        info.initializedQcaDevices.push_back(QcaDevice{.plug = value<std::string>(q, "plug"),
                                                       .address = value<std::string>(q, "address"),
                                                       .interface = value<std::string>(q, "interface")});
    }
    info.foundEnergyMeters = value<std::vector<std::string>>(doc, "foundEnergyMeters");
    info.cableDetectionValue = value<int>(doc, "cableDetectionValue");
    return info;
}

Belcove receiveBelcove(const Json& document) {
    std::string problem = "No system description was handed over";
    if (!document.is_null()) {
        try {
            return belcoveFromHandOver(document);
        } catch (const std::exception& e) {
            problem = std::string("The handed-over system description is unusable: ") + e.what();
        }
    }
    framework::getLogger("Belcove")->error(std::string_view(problem));
    Belcove info{MainBoardType::UNKNOWN, 0};
    info.warningLoggerEntries.push_back(problem);
    return info;
}

}  // namespace init
