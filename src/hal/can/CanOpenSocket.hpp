#pragma once
// A CANopen client (CiA 301) over the raw frames of a CAN channel: NMT commands, boot-up and
// heartbeat reception, and SDO expedited and segmented upload (read) and download (write).
//
//   hal::CanOpenSocket co(loop, can, {.sdoTimeout = 10.0});
//   co.startListeningNMT({1, 2, 3}, [](int node, const hal::CANFrameData&) { ... });
//   co.sendNMTbrodcast(0x82, 2);                         // Reset Communication, all nodes
//   co.registerSdoCallback(3, od.getCOBbyName("Identity object", "Vendor-ID"),
//                          [](const ODVariable& cob, std::int64_t value, CommandByte cmd) { ... });
//   co.startSdoListening(3);
//   co.sendSdoRequest(3, vendorId, false);              // returns at once; the answer calls back
//
// Guarantees:
//   - Requests never wait: sendSdoRequest queues the request and returns. Each node has one SDO
//     transfer on the wire at a time (CiA 301); the node's further requests wait in arrival
//     order and go out when it ends.
//   - A transfer ends with the server's last answer, with its abort, or when no answer came for
//     `sdoTimeout` seconds of the loop's clock (then the client sends the abort "SDO protocol
//     timed out" and calls nothing). A wrong toggle bit or a segmented upload that does not match
//     its indicated size ends it with the client's abort; nothing is called either.
//   - Answers are matched to the node's transfer by node, index and sub-index (segments by the
//     transfer they continue); any other answer is dropped, and so is a repetition of the
//     transfer's previous answer (a frame the bus delivered twice). Answers reach the callbacks only
//     while SDO listening is on for the node.
//   - On success the entry's SDO callback gets the value (uploads: the bytes as a little-endian
//     integer, sign-extended for signed types; downloads: 0) and the answer's command byte; the
//     entry's upload callback gets the uploaded bytes. A server abort calls the SDO callback with
//     CommandByte::ABORT and the abort code as value.
//   - Callbacks run on the loop, never inside the call that registered them or sent a request;
//     one that throws is logged on the "CANopen" logger. A later registration for the same node
//     and entry replaces the earlier one.

#include "hal/can/EDSObjectDictionary.hpp"
#include "hal/can/SocketCan.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace framework {
class Loop;
class Logger;
}  // namespace framework

namespace hal {

// Byte 0 of an SDO answer.
enum class CommandByte : std::uint8_t {
    SUCCESS_WRITE = 0x60,           // download (initiate) confirmed
    SUCCESS_READ_4_BYTES = 0x43,    // expedited upload, 4 bytes
    SUCCESS_READ_3_BYTES = 0x47,
    SUCCESS_READ_2_BYTES = 0x4B,
    SUCCESS_READ_1_BYTE = 0x4F,
    SUCCESS_READ = 0x42,            // expedited upload without size (4 bytes taken)
    SUCCESS_READ_SEGMENTED = 0x41,  // segmented upload with size
    SUCCESS_READ_SEGMENTED_UNSIZED = 0x40,
    ABORT = 0x80,
};

class CanOpenSocket {
public:
    using NmtCallback = std::function<void(int nodeId, const CANFrameData& frame)>;
    using SdoCallback = std::function<void(const ODVariable& cob, std::int64_t data, CommandByte cmdByte)>;
    using SdoUploadCallback =
        std::function<void(int nodeId, const ODVariable& cob, const std::vector<std::uint8_t>& value)>;

    struct Options {
        // Seconds without an answer after which a transfer is given up.
        double sdoTimeout = 1.0;
        // Largest segmented upload kept (bytes); a longer one is aborted.
        std::size_t maxUploadSize = 4096;
    };

    CanOpenSocket(framework::Loop& loop, SocketCan& can, Options options);
    explicit CanOpenSocket(framework::Loop& loop, SocketCan& can) : CanOpenSocket(loop, can, Options{}) {}
    ~CanOpenSocket();
    CanOpenSocket(const CanOpenSocket&) = delete;
    CanOpenSocket& operator=(const CanOpenSocket&) = delete;

    // An NMT command to all nodes: identifier 0, `byteCount` (2) bytes: command, node 0.
    void sendNMTbrodcast(std::uint8_t command, std::size_t byteCount = 2);
    // An NMT command to one node.
    void sendNMT(std::uint8_t command, int nodeId);
    // Until stopListeningNMT, each boot-up or heartbeat frame of a listed node calls `callback`.
    void startListeningNMT(const std::vector<int>& nodeIds, NmtCallback callback);
    void stopListeningNMT(const std::vector<int>& nodeIds);

    void registerSdoCallback(int nodeId, const ODVariable& cob, SdoCallback callback);
    void registerSdoUploadCallback(int nodeId, const ODVariable& cob, SdoUploadCallback callback);
    void startSdoListening(int nodeId);
    void stopSdoListening(int nodeId);

    // An upload (write false) or a download of `value` in the entry's data type: expedited up to
    // 4 bytes, segmented above. Throws std::invalid_argument for a node id outside 1..127 or a
    // download to an entry without an integer type, std::out_of_range for a value the type
    // cannot hold.
    void sendSdoRequest(int nodeId, const ODVariable& cob, bool write, std::int64_t value = 0);
    // A download of raw bytes (strings, domains): expedited up to 4 bytes, segmented above.
    void sendSdoDownload(int nodeId, const ODVariable& cob, std::vector<std::uint8_t> bytes);

    // The node's requests not yet answered, the one on the wire included.
    std::size_t pendingRequests(int nodeId) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace hal
