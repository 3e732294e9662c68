#include "hal/can/CanOpenSocket.hpp"

#include "hal/can/CanOpenSdo.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"

#include <fmt/format.h>

#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>

namespace hal {

using namespace canopen;

namespace {

using Key = std::pair<std::uint16_t, std::uint8_t>;

void checkNode(int nodeId) {
    if (nodeId < 1 || nodeId > MAX_NODE_ID)
        throw std::invalid_argument("CANopen node id " + std::to_string(nodeId) + " outside 1..127");
}

std::shared_ptr<framework::Logger> log() { return framework::getLogger("CANopen"); }

std::string entryText(int nodeId, std::uint16_t index, std::uint8_t sub) {
    return fmt::format("node {} entry {:#06x}:{}", nodeId, index, sub);
}

// The bytes of `value` in a `size`-byte type, little-endian; throws when it does not fit.
std::vector<std::uint8_t> encodeInteger(const ODVariable& cob, std::int64_t value) {
    const std::size_t size = cob.size();
    if (!canopen_type::isInteger(cob.dataType))
        throw std::invalid_argument(fmt::format("entry {:#06x}:{} has no integer type", cob.index, cob.subindex));
    if (size < 8) {
        const unsigned bits = static_cast<unsigned>(size * 8);
        const bool isSigned = canopen_type::isSigned(cob.dataType);
        const std::int64_t low = isSigned ? -(std::int64_t{1} << (bits - 1)) : 0;
        const std::int64_t high = isSigned ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
        if (value < low || value > high)
            throw std::out_of_range(fmt::format("{} does not fit entry {:#06x}:{} ({} bytes)", value, cob.index,
                                                cob.subindex, size));
    } else if (!canopen_type::isSigned(cob.dataType) && value < 0) {
        throw std::out_of_range(fmt::format("{} does not fit the unsigned entry {:#06x}:{}", value, cob.index,
                                            cob.subindex));
    }
    std::vector<std::uint8_t> bytes(size);
    const auto u = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return bytes;
}

std::int64_t decodeInteger(const ODVariable& cob, const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < n; ++i) u |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    if (canopen_type::isSigned(cob.dataType) && n > 0 && n < 8 && (bytes[n - 1] & 0x80) != 0)
        u |= ~std::uint64_t{0} << (8 * n);
    return static_cast<std::int64_t>(u);
}

}  // namespace

struct CanOpenSocket::Impl : std::enable_shared_from_this<Impl> {
    struct Request {
        ODVariable cob;
        bool upload = true;
        std::vector<std::uint8_t> data;
    };
    enum class Phase { Initiate, UploadSegments, DownloadSegments };
    struct Transfer {
        Request request;
        Phase phase = Phase::Initiate;
        bool toggle = false;
        std::vector<std::uint8_t> buffer;
        std::optional<std::size_t> expected;
        std::size_t offset = 0;  // download: bytes sent
        bool lastSent = false;
        std::uint8_t initiateByte = 0;
        // The transfer's last answer: a frame received twice is taken once.
        std::optional<CanData> lastAnswer;
        framework::DelayedCall timer;
    };
    struct Registration {
        ODVariable cob;
        SdoCallback sdo;
        SdoUploadCallback upload;
    };
    struct Node {
        std::deque<Request> queue;
        std::optional<Transfer> active;
        std::optional<CanListenerId> sdoListener;
        std::optional<CanListenerId> nmtListener;
        std::map<Key, Registration> registrations;
    };

    Impl(framework::Loop& l, SocketCan& c, Options o) : loop(l), can(c), options(o) {}

    Node& node(int id) { return nodes[id]; }

    void send(const CANFrameData& frame) { can.sendRaw(frame); }

    void armTimer(int id, Transfer& t) {
        t.timer.cancel();
        t.timer = loop.callLater(options.sdoTimeout, [weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) self->timedOut(id);
        });
    }

    void startNext(int id) {
        Node& n = node(id);
        if (n.active || n.queue.empty()) return;
        n.active.emplace(Transfer{});  // not emplace(): clang 14 sees no default constructor here
        Transfer& t = *n.active;
        t.request = std::move(n.queue.front());
        n.queue.pop_front();
        const auto& cob = t.request.cob;
        const std::uint32_t cobId = SDO_RX_BASE + static_cast<std::uint32_t>(id);
        if (t.request.upload) {
            send(sdoFrame(cobId, CCS_UPLOAD_INITIATE << 5, cob.index, cob.subindex));
        } else if (t.request.data.size() <= 4) {
            const auto size = t.request.data.size();
            const auto byte0 = static_cast<std::uint8_t>((CCS_DOWNLOAD_INITIATE << 5) | ((4 - size) << 2) |
                                                         EXPEDITED | SIZE_INDICATED);
            auto frame = sdoFrame(cobId, byte0, cob.index, cob.subindex);
            for (std::size_t i = 0; i < size; ++i) frame.data[4 + i] = t.request.data[i];
            send(frame);
        } else {
            send(sdoFrame(cobId, (CCS_DOWNLOAD_INITIATE << 5) | SIZE_INDICATED, cob.index, cob.subindex,
                          static_cast<std::uint32_t>(t.request.data.size())));
        }
        armTimer(id, t);
    }

    // Ends the node's transfer and sends its next request.
    std::optional<Transfer> finish(int id) {
        Node& n = node(id);
        std::optional<Transfer> done = std::move(n.active);
        n.active.reset();
        if (done) done->timer.cancel();
        return done;
    }

    void abortTransfer(int id, std::uint32_t code, const std::string& why) {
        auto done = finish(id);
        if (!done) return;
        const auto& cob = done->request.cob;
        send(sdoFrame(SDO_RX_BASE + static_cast<std::uint32_t>(id), CS_ABORT << 5, cob.index, cob.subindex, code));
        log()->debug(fmt::format("SDO transfer of {} aborted ({:#010x}): {}", entryText(id, cob.index, cob.subindex),
                                 code, why));
        startNext(id);
    }

    void timedOut(int id) {
        if (!node(id).active) return;
        abortTransfer(id, ABORT_TIMEOUT, "no answer");
    }

    void uploadDone(int id, Transfer t) {
        const auto self = shared_from_this();
        Registration reg;
        if (const auto it = node(id).registrations.find({t.request.cob.index, t.request.cob.subindex});
            it != node(id).registrations.end())
            reg = it->second;
        const auto& cob = reg.sdo || reg.upload ? reg.cob : t.request.cob;
        if (reg.upload) call("upload callback", id, cob, [&] { reg.upload(id, cob, t.buffer); });
        if (reg.sdo) {
            const auto value = decodeInteger(cob, t.buffer);
            call("SDO callback", id, cob, [&] { reg.sdo(cob, value, static_cast<CommandByte>(t.initiateByte)); });
        }
        startNext(id);
    }

    void downloadDone(int id, Transfer t) {
        const auto self = shared_from_this();
        Registration reg;
        if (const auto it = node(id).registrations.find({t.request.cob.index, t.request.cob.subindex});
            it != node(id).registrations.end())
            reg = it->second;
        if (reg.sdo) call("SDO callback", id, reg.cob, [&] { reg.sdo(reg.cob, 0, CommandByte::SUCCESS_WRITE); });
        startNext(id);
    }

    template <typename Fn>
    void call(const char* what, int id, const ODVariable& cob, Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            log()->error(fmt::format("{} of {} failed: {}", what, entryText(id, cob.index, cob.subindex), e.what()));
        } catch (...) {
            log()->error(fmt::format("{} of {} failed", what, entryText(id, cob.index, cob.subindex)));
        }
    }

    void sendSegmentRequest(int id, Transfer& t) {
        const std::uint32_t cobId = SDO_RX_BASE + static_cast<std::uint32_t>(id);
        if (t.phase == Phase::UploadSegments) {
            CANFrameData f{.canId = cobId};
            f.data.resize(8);
            f.data[0] = static_cast<std::uint8_t>((CCS_UPLOAD_SEGMENT << 5) | (t.toggle ? TOGGLE : 0));
            send(f);
        } else {
            const auto& data = t.request.data;
            const std::size_t k = std::min<std::size_t>(7, data.size() - t.offset);
            t.lastSent = t.offset + k == data.size();
            CANFrameData f{.canId = cobId};
            f.data.resize(8);
            f.data[0] = static_cast<std::uint8_t>((CCS_DOWNLOAD_SEGMENT << 5) | (t.toggle ? TOGGLE : 0) |
                                                  ((7 - k) << 1) | (t.lastSent ? LAST_SEGMENT : 0));
            for (std::size_t i = 0; i < k; ++i) f.data[1 + i] = data[t.offset + i];
            t.offset += k;
            send(f);
        }
        armTimer(id, t);
    }

    void received(int id, const CANFrameData& frame) {
        const auto self = shared_from_this();
        Node& n = node(id);
        CanData d = frame.data;
        if (d.size() < 4) return;  // not an SDO answer
        if (d.size() < 8) d.resize(8);
        const std::uint8_t b0 = d[0];
        const std::uint8_t cs = commandSpecifier(b0);
        if (!n.active) {
            log()->debug(fmt::format("SDO answer {:#04x} from node {} without a transfer dropped", b0, id));
            return;
        }
        Transfer& t = *n.active;
        if (t.lastAnswer && *t.lastAnswer == d) {
            log()->debug(fmt::format("SDO answer {:#04x} from node {} received twice", b0, id));
            return;
        }
        t.lastAnswer = d;
        const auto& cob = t.request.cob;
        const bool sameEntry = frameIndex(d) == cob.index && frameSubindex(d) == cob.subindex;
        if (cs == CS_ABORT) {
            if (!sameEntry) return;
            const std::uint32_t code = frameWord(d);
            log()->debug(fmt::format("SDO abort {:#010x} from {}", code, entryText(id, cob.index, cob.subindex)));
            auto done = finish(id);
            Registration reg;
            if (const auto it = n.registrations.find({done->request.cob.index, done->request.cob.subindex});
                it != n.registrations.end())
                reg = it->second;
            if (reg.sdo) call("SDO callback", id, reg.cob, [&] { reg.sdo(reg.cob, code, CommandByte::ABORT); });
            startNext(id);
            return;
        }
        switch (t.phase) {
            case Phase::Initiate:
                if (!sameEntry) {
                    log()->debug(fmt::format("SDO answer for another entry from node {} dropped", id));
                    return;
                }
                if (t.request.upload && cs == SCS_UPLOAD_INITIATE) {
                    t.initiateByte = b0;
                    if (b0 & EXPEDITED) {
                        const std::size_t size = (b0 & SIZE_INDICATED) ? 4 - ((b0 >> 2) & 0x3) : 4;
                        t.buffer.assign(d.begin() + 4, d.begin() + 4 + size);
                        uploadDone(id, std::move(*finish(id)));
                        return;
                    }
                    if (b0 & SIZE_INDICATED) {
                        t.expected = frameWord(d);
                        if (*t.expected > options.maxUploadSize) {
                            abortTransfer(id, ABORT_OUT_OF_MEMORY, "upload larger than the limit");
                            return;
                        }
                        t.buffer.reserve(*t.expected);
                    }
                    t.phase = Phase::UploadSegments;
                    t.toggle = false;
                    sendSegmentRequest(id, t);
                    return;
                }
                if (!t.request.upload && cs == SCS_DOWNLOAD_INITIATE) {
                    if (t.request.data.size() <= 4) {
                        downloadDone(id, std::move(*finish(id)));
                        return;
                    }
                    t.phase = Phase::DownloadSegments;
                    t.toggle = false;
                    sendSegmentRequest(id, t);
                    return;
                }
                abortTransfer(id, ABORT_COMMAND_SPECIFIER, "unexpected answer");
                return;
            case Phase::UploadSegments: {
                if (cs != SCS_UPLOAD_SEGMENT) {
                    abortTransfer(id, ABORT_COMMAND_SPECIFIER, "unexpected answer during the upload");
                    return;
                }
                if (((b0 & TOGGLE) != 0) != t.toggle) {
                    abortTransfer(id, ABORT_TOGGLE_BIT, "toggle bit not alternated");
                    return;
                }
                const std::size_t k = 7 - ((b0 >> 1) & 0x7);
                if (t.buffer.size() + k > options.maxUploadSize) {
                    abortTransfer(id, ABORT_OUT_OF_MEMORY, "upload larger than the limit");
                    return;
                }
                t.buffer.insert(t.buffer.end(), d.begin() + 1, d.begin() + 1 + k);
                if (b0 & LAST_SEGMENT) {
                    if (t.expected && *t.expected != t.buffer.size()) {
                        abortTransfer(id, ABORT_LENGTH_MISMATCH, "upload length differs from its indicated size");
                        return;
                    }
                    uploadDone(id, std::move(*finish(id)));
                    return;
                }
                t.toggle = !t.toggle;
                sendSegmentRequest(id, t);
                return;
            }
            case Phase::DownloadSegments:
                if (cs != SCS_DOWNLOAD_SEGMENT) {
                    abortTransfer(id, ABORT_COMMAND_SPECIFIER, "unexpected answer during the download");
                    return;
                }
                if (((b0 & TOGGLE) != 0) != t.toggle) {
                    abortTransfer(id, ABORT_TOGGLE_BIT, "toggle bit not alternated");
                    return;
                }
                if (t.lastSent) {
                    downloadDone(id, std::move(*finish(id)));
                    return;
                }
                t.toggle = !t.toggle;
                sendSegmentRequest(id, t);
                return;
        }
    }

    void enqueue(int id, Request request) {
        node(id).queue.push_back(std::move(request));
        startNext(id);
    }

    framework::Loop& loop;
    SocketCan& can;
    Options options;
    std::map<int, Node> nodes;
};

CanOpenSocket::CanOpenSocket(framework::Loop& loop, SocketCan& can, Options options)
    : impl_(std::make_shared<Impl>(loop, can, options)) {
    if (!(options.sdoTimeout > 0.0)) throw std::invalid_argument("an SDO time-out must be positive");
}

CanOpenSocket::~CanOpenSocket() {
    for (auto& [id, n] : impl_->nodes) {
        if (n.active) n.active->timer.cancel();
        if (n.sdoListener) impl_->can.removeRawListener(*n.sdoListener);
        if (n.nmtListener) impl_->can.removeRawListener(*n.nmtListener);
    }
}

void CanOpenSocket::sendNMTbrodcast(std::uint8_t command, std::size_t byteCount) {
    if (byteCount != 2) throw std::invalid_argument("an NMT command has 2 bytes");
    impl_->send({.canId = NMT_COB_ID, .data = {command, 0}});
}

void CanOpenSocket::sendNMT(std::uint8_t command, int nodeId) {
    checkNode(nodeId);
    impl_->send({.canId = NMT_COB_ID, .data = {command, static_cast<std::uint8_t>(nodeId)}});
}

void CanOpenSocket::startListeningNMT(const std::vector<int>& nodeIds, NmtCallback callback) {
    for (const int id : nodeIds) checkNode(id);
    for (const int id : nodeIds) {
        auto& n = impl_->node(id);
        if (n.nmtListener) impl_->can.removeRawListener(*n.nmtListener);
        n.nmtListener = impl_->can.addRawListener(
            {.canId = NMT_ERROR_CONTROL_BASE + static_cast<std::uint32_t>(id), .mask = CAN_STANDARD_ID_MAX},
            [weak = std::weak_ptr<Impl>(impl_), id, callback](const CANFrameData& frame) {
                const auto self = weak.lock();
                if (!self || frame.data.size() != 1) return;  // boot-up and heartbeat carry one byte
                callback(id, frame);
            });
    }
}

void CanOpenSocket::stopListeningNMT(const std::vector<int>& nodeIds) {
    for (const int id : nodeIds) {
        const auto it = impl_->nodes.find(id);
        if (it == impl_->nodes.end() || !it->second.nmtListener) continue;
        impl_->can.removeRawListener(*it->second.nmtListener);
        it->second.nmtListener.reset();
    }
}

void CanOpenSocket::registerSdoCallback(int nodeId, const ODVariable& cob, SdoCallback callback) {
    checkNode(nodeId);
    auto& reg = impl_->node(nodeId).registrations[{cob.index, cob.subindex}];
    reg.cob = cob;
    reg.sdo = std::move(callback);
}

void CanOpenSocket::registerSdoUploadCallback(int nodeId, const ODVariable& cob, SdoUploadCallback callback) {
    checkNode(nodeId);
    auto& reg = impl_->node(nodeId).registrations[{cob.index, cob.subindex}];
    reg.cob = cob;
    reg.upload = std::move(callback);
}

void CanOpenSocket::startSdoListening(int nodeId) {
    checkNode(nodeId);
    auto& n = impl_->node(nodeId);
    if (n.sdoListener) return;
    n.sdoListener = impl_->can.addRawListener(
        {.canId = SDO_TX_BASE + static_cast<std::uint32_t>(nodeId), .mask = CAN_STANDARD_ID_MAX},
        [weak = std::weak_ptr<Impl>(impl_), nodeId](const CANFrameData& frame) {
            if (const auto self = weak.lock()) self->received(nodeId, frame);
        });
}

void CanOpenSocket::stopSdoListening(int nodeId) {
    const auto it = impl_->nodes.find(nodeId);
    if (it == impl_->nodes.end() || !it->second.sdoListener) return;
    impl_->can.removeRawListener(*it->second.sdoListener);
    it->second.sdoListener.reset();
}

void CanOpenSocket::sendSdoRequest(int nodeId, const ODVariable& cob, bool write, std::int64_t value) {
    checkNode(nodeId);
    if (!write) {
        impl_->enqueue(nodeId, {.cob = cob, .upload = true, .data = {}});
        return;
    }
    impl_->enqueue(nodeId, {.cob = cob, .upload = false, .data = encodeInteger(cob, value)});
}

void CanOpenSocket::sendSdoDownload(int nodeId, const ODVariable& cob, std::vector<std::uint8_t> bytes) {
    checkNode(nodeId);
    if (bytes.empty()) throw std::invalid_argument("an SDO download needs at least one byte");
    impl_->enqueue(nodeId, {.cob = cob, .upload = false, .data = std::move(bytes)});
}

std::size_t CanOpenSocket::pendingRequests(int nodeId) const {
    const auto it = impl_->nodes.find(nodeId);
    if (it == impl_->nodes.end()) return 0;
    return it->second.queue.size() + (it->second.active ? 1 : 0);
}

}  // namespace hal
