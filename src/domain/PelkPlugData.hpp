#pragma once
// Record of one plug controller found at power-up: the plug's name and kind, its controller's CAN
// id, its power-line modem and the vehicle-link sockets pre-created for it. The sockets are live
// objects, so a record is handed over in memory (shared), never serialised.

#include <memory>
#include <string>

namespace domain {

// One owned socket descriptor; closed when the owner goes away unless released.
class SocketHandle {
  public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle();
    SocketHandle(SocketHandle&& other) noexcept : fd_(other.release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who then owns it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

using SocketHandlePtr = std::shared_ptr<SocketHandle>;

struct PelkPlugData {
    std::string name;
    // "CCS", "AC", "CHADEMO" or "DUMMY".
    std::string plugType;
    int canId = 0;
    // Network interface and MAC address of the plug's power-line modem; empty without a modem.
    std::string qcaInterface;
    std::string qcaMacAddress;
    // Vehicle-link sockets pre-created on the modem interface (raw HomePlug, UDP, TCP, TLS);
    // null where none was made. The vehicle link relies on tcpSocket being null when the plug
    // has no TCP socket.
    SocketHandlePtr hpgpSocket;
    SocketHandlePtr udpSocket;
    SocketHandlePtr tcpSocket;
    SocketHandlePtr tlsSocket;
    // A stand-in record for a configured plug that has no plug controller.
    bool isDummy = false;
};

using PelkPlugDataPtr = std::shared_ptr<PelkPlugData>;

// The plug controller on a CONTROLLER main board.
PelkPlugDataPtr CCS3PlugData();
// The plug controller on a BASE main board.
PelkPlugDataPtr AC1PlugData();

}  // namespace domain
