// The host's transports: received HomePlug frames, datagrams and V2G bytes to the stack; the
// stack's sends to the active connection, the SDP peer or the HomePlug socket.
#include "vehiclelink/Tesmaro.hpp"

#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekUDPServer.hpp"
#include "vehiclelink/transport/HomePlugSocket.hpp"

#include "framework/async/Loop.hpp"

#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

namespace vehiclelink {

namespace {

// Management message types as received (bytes 15 and 16) and where their key lies.
struct KeyField {
    // The two type bytes in the order they stand in the frame, so they compare directly with what
    // typeOf reads.
    QCAControl::MmType type;
    std::size_t offset;  // of the 16-byte key within the frame
};
// The sums come to 41, 93 and 21, so the 16 masked bytes are 41 to 56, 93 to 108 and 21 to 36. A
// new message that carries a key needs a row here, or its key appears in the debug log.
constexpr std::array<KeyField, 3> KEY_FIELDS{{
    {{0x08, 0x60}, 19 + 22},  // CM_SET_KEY.REQ: NewKey after the 19-byte header
    {{0x7D, 0x60}, 19 + 74},  // CM_SLAC_MATCH.CNF: NMK after NID and its reserved byte
    {{0x50, 0xA0}, 17 + 4},   // VS_SET_KEY.REQ: NMK after the OUI and key type
}};

std::optional<QCAControl::MmType> typeOf(Tesmaro::ByteView frame) {
    // Byte 16 is the last one read, so 17 bytes is the least a frame must have; a shorter one has
    // no type.
    if (frame.size() < 17) return std::nullopt;
    return QCAControl::MmType{frame[15], frame[16]};
}

}  // namespace

// Gives a copy of the frame for the log with the key bytes zeroed; the frame itself stays
// unchanged for the stack or the socket. Frames with no type or no listed type come back as they
// are.
std::vector<std::uint8_t> Tesmaro::maskedFrame(ByteView frame) {
    std::vector<std::uint8_t> out(frame.begin(), frame.end());
    const auto type = typeOf(frame);
    if (!type) return out;
    for (const auto& field : KEY_FIELDS) {
        if (field.type != *type) continue;
        // The second bound handles a frame cut off inside its key: with 50 bytes and offset 41,
        // bytes 41 to 49 are zeroed and the loop stops.
        for (std::size_t i = field.offset; i < field.offset + 16 && i < out.size(); ++i) out[i] = 0;
    }
    return out;
}

// Routes one received frame. The modem controller sees it first; the stack gets it if it is one of
// three confirmations or the control pilot is out of state A.
void Tesmaro::_onEthernet(ByteView data) {
    if (_ccLogger->isDebugLevel()) {
        const auto masked = maskedFrame(data);
        _ccLogger->debug("Eth", "Received", ByteView(masked));
    }
    const auto type = typeOf(data);
    // Must come before the linkUp() test below, which is meant to reflect this very frame.
    _qcaControl.receiveHPAVFrame(data);
    // An empty type equals none of these constants, so a frame too short for a type passes on to
    // the pilot check.
    if (type == QCAControl::HOST_ACTION_IND) return;
    if (type == QCAControl::VS_PL_LNK_STATUS_CONF && _qcaControl.linkUp() == false && checkTCPState()) {
        // The vehicle is gone from the power line: its session ends.
        _ccLogger->info("LinkState", "The modem's link is down: the session ends");
        _endSessionPowerFirst();
    }
    // Read after the link check, because ending the session calls into the charge controller.
    const CPStates cp = chrgController.cpState();
    // The confirmations pass in state A too, where other frames are dropped with a log line: the
    // stack can get its key and link answers before a vehicle is plugged in.
    if (type == QCAControl::VS_SET_KEY_CONF || type == QCAControl::CM_SET_KEY_CONF ||
        type == QCAControl::VS_PL_LNK_STATUS_CONF || cp != CPStates::STATE_A) {
        const std::vector<std::uint8_t> buffer(data.begin(), data.end());
        dll->receiveEthernet(instance, static_cast<std::uint32_t>(buffer.size()), buffer.data());
        return;
    }
    _ccLogger->info("onEth", "Data rejected, CP_State == B:" + framework::boolText(cp == CPStates::STATE_B));
}

void Tesmaro::_onUdpRead(ByteView data) {
    // The old time is moved aside before the new one is written; the other way round both would
    // hold the same value.
    lastHalvekTime = halvekTime;
    halvekTime = runningTime();
    _ccLogger->debug("rcvUDP", std::to_string(data.size()), data);
    const bool ok = dll->receive(instance, reinterpret_cast<const char*>(data.data()),
                                 static_cast<std::uint32_t>(data.size()), RX_SOCKET_TYPE_UDP);
    if (!ok) _ccLogger->info("rcvUDP", "Received not successful !", data);
}

void Tesmaro::_onTCPReceive(const HalvekTCPServer& from, ByteView data) {
    // Bytes from a server that doesn't carry the session are dropped before they touch the times
    // or the stack.
    if (&from != _activeServer) return;
    lastHalvekTime = halvekTime;
    halvekTime = runningTime();
    _ccLogger->debug("rcvTCP", std::to_string(data.size()), data);
    // Stays false while blockTCPReceive is set, so withheld data is logged like data the stack
    // refused. The receive times are updated in both cases.
    bool ok = false;
    if (!blockTCPReceive)
        ok = dll->receive(instance, reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()),
                          RX_SOCKET_TYPE_TCP);
    if (!ok) _ccLogger->info("rcvTCP", "Received not successful !", data);
}

// Sends for the stack and returns the number of bytes handed over, or 0 when there was no
// connection or the write failed.
std::int32_t Tesmaro::py_venv_Send(ByteView msgRawData, std::uint32_t msglen, bool tcp) {
    // The smaller length wins: msglen 120 with a view of 100 bytes writes and returns 100, while
    // the log shows 120.
    const ByteView bytes = msgRawData.first(std::min<std::size_t>(msglen, msgRawData.size()));
    _ccLogger->debug(tcp ? "sendTCP" : "sendUDP", "len:" + std::to_string(msglen), bytes);
    // A frame that did not leave counts as not sent.
    bool written = false;
    if (tcp) {
        written = _activeServer && _activeServer->writeTCP(bytes);
    } else {
        written = _halvekUDPServer && _halvekUDPServer->write(bytes);
    }
    if (!written) {
        _ccLogger->info(tcp ? "sendTCP" : "sendUDP", "no connection: frame not sent");
        return 0;
    }
    // Each response of a set-up session starts the wait for the vehicle's next request.
    if (tcp && _sessionSetUp) _awaitVehicle(SEQUENCE_TIMEOUT);
    return static_cast<std::int32_t>(bytes.size());
}

// The new connection takes over if there is no active server, if the active one has lost its
// connection, or if it comes from the active server itself.
void Tesmaro::_connectionOpened(HalvekTCPServer& from) {
    if (&from != _activeServer && _activeServer && _activeServer->getConnectionStatus()) {
        // One session per plug: a connection beside the session's is closed, the session goes on.
        std::string line = from.tls() ? "TLS" : "TCP";
        line += " connection closed: the session runs on the other server";
        _ccLogger->info("Connection", line);
        from.cleanUpTcpConnection();
        return;
    }
    _activeServer = &from;
    // Back to false, so a timeout now is reported as a missing SessionSetupReq and sends don't yet
    // restart the wait.
    _sessionSetUp = false;
    _awaitVehicle(COMMUNICATION_SETUP_TIMEOUT);
}

void Tesmaro::_connectionClosed(const HalvekTCPServer& from) {
    // A connection turned away in _connectionOpened also closes; without this test its closing
    // would stop the running session's wait.
    if (&from != _activeServer) return;
    _stopAwaitingVehicle();
    chrgController.v2gConnectionClosed();
}

// Keeps a single timer: the previous wait is cancelled before the new one starts, so a later call
// replaces the deadline and never adds a second.
void Tesmaro::_awaitVehicle(double timeout) {
    _vehicleWait.cancel();
    // The lambda holds its own handle on the flag and tests it before using `this`, which may be
    // gone when the timer fires.
    auto alive = alive_;
    _vehicleWait = loop_->callLater(timeout, [this, alive] {
        if (*alive) _vehicleTimedOut();
    });
}

// Clearing _sessionSetUp matters as much as the cancel: otherwise the next TCP response sent would
// start the wait again.
void Tesmaro::_stopAwaitingVehicle() {
    _vehicleWait.cancel();
    _sessionSetUp = false;
}

// The text is built first because _endSessionPowerFirst clears _sessionSetUp, which selects the
// wording and the time.
void Tesmaro::_vehicleTimedOut() {
    // Formatted in one call (a concatenation of temporaries warns at -O3 with GCC 12).
    const std::string text =
        _sessionSetUp ? fmt::format("No request within {} s of the last response: the session ends",
                                    static_cast<int>(SEQUENCE_TIMEOUT))
                      : fmt::format("No SessionSetupReq within {} s of the connection: the session ends",
                                    static_cast<int>(COMMUNICATION_SETUP_TIMEOUT));
    _ccLogger->info("VehicleTimeout", text);
    _endSessionPowerFirst();
}

void Tesmaro::_endSessionPowerFirst() {
    _sessionSetUp = false;
    // The power goes first; the session and the connection after it.
    chrgController.vehicleTimedOut();
    // Returns early if the session was already stopped; the connections are closed below in either
    // case.
    stopSession();
    cleanUpTcpConnection();
}

// A failed send shows up in the log alone; the stack gets packetSize back either way, unlike
// py_venv_Send.
std::int32_t Tesmaro::py_venv_SendEthernetPacket(std::uint32_t packetSize, ByteView packetData) {
    const ByteView frame = packetData.first(std::min<std::size_t>(packetSize, packetData.size()));
    if (_ccLogger->isDebugLevel()) {
        const auto masked = maskedFrame(frame);
        _ccLogger->debug("Eth", "Send", ByteView(masked));
    }
    if (!homePlugSocket->sendBlocking(frame)) _ccLogger->info("sendEth", "Eth Message send FAILED !!");
    return static_cast<std::int32_t>(packetSize);
}

// False until a first connection has made a server active, and again once that server's connection
// is down.
bool Tesmaro::checkTCPState() const { return _activeServer && _activeServer->getConnectionStatus(); }

std::string Tesmaro::getPeerName() const { return _halvekTCPServer ? _halvekTCPServer->getPeerName() : std::string(); }

// Closes on both servers, whichever carries the session; either may be absent.
void Tesmaro::cleanUpTcpConnection() {
    if (_halvekTCPServer) _halvekTCPServer->cleanUpTcpConnection();
    if (_halvekTLSServer) _halvekTLSServer->cleanUpTcpConnection();
}

// Lower-case hex pairs joined by colons, so a first byte 0x0a followed by 0x1b starts "0a:1b". No
// value if the lookup finds no address.
std::optional<std::string> Tesmaro::_getMacFromInterface(const std::string& interface) {
    const auto mac = _getMacFromInterfaceAsIntList(interface);
    if (!mac) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac->size(); ++i) {
        if (i) out += ':';
        out += digits[(*mac)[i] >> 4];
        out += digits[(*mac)[i] & 0xF];
    }
    return out;
}

// Walks the system's address list for the link-layer entry of the named interface. A failed query
// and an unknown name both give no value.
std::optional<Tesmaro::t_mac> Tesmaro::_getMacFromInterfaceAsIntList(const std::string& interface) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<t_mac> found;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface has one entry per address, so the same name can come up several times, and
        // ifa_addr may be null. The AF_PACKET entry is the one holding the hardware address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || interface != a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // Hardware addresses of another length don't fit t_mac and are passed over.
        if (ll->sll_halen != 6) continue;
        t_mac mac{};
        std::copy_n(ll->sll_addr, 6, mac.begin());
        found = mac;
    }
    ::freeifaddrs(list);
    // The address was copied out, so it outlives the list freed just before.
    return found;
}

}  // namespace vehiclelink
