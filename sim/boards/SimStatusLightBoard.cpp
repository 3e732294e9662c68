/*
 * Plays a CANopen node whose entries start with the data sheet's defaults, overlaid with the
 * configured identity, software version and strip names. Incoming frames reach nmt() or sdo()
 * through the channel's listeners, and answers leave through reply(), which applies the silent,
 * twice and delay switches. Accepted downloads end in store(), which updates the values, the
 * pattern table and the write log. One segmented transfer can be open at a time, held in
 * transfer_; a new initiate, an abort or a reset replaces or drops it.
 */
#include "sim/boards/SimStatusLightBoard.hpp"

#include "hal/can/CanOpenSdo.hpp"

#include <algorithm>
#include <stdexcept>

namespace sim {

using namespace hal::canopen;
using hal::CANFrameData;

// State of a segmented transfer between frames. For an upload, data is the full answer and offset
// counts the bytes already sent; for a download, data grows with each segment and size is the
// length the client announced, if it did. toggle is the bit the next request must carry.
struct SimStatusLightBoard::Transfer {
    Key key;
    bool upload = true;
    std::vector<std::uint8_t> data;
    std::size_t offset = 0;
    std::optional<std::size_t> size;
    bool toggle = false;
};

namespace {

// Lowest byte first, cut to the given size: 0x5110 in four bytes gives 10 51 00 00.
std::vector<std::uint8_t> littleEndian(std::int64_t value, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    const auto u = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return out;
}

// Reverses littleEndian() for up to eight bytes; missing high bytes count as zero and further
// bytes are ignored.
std::int64_t integerOf(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) u |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return static_cast<std::int64_t>(u);
}

}  // namespace

// od_ loads its file from config_.edsPath, so config_ must stay declared before od_. The data
// sheet is therefore read before the node id is checked.
SimStatusLightBoard::SimStatusLightBoard(hal::SimCanBus& bus, SimStatusLightBoardConfig config)
    : bus_(bus), config_(std::move(config)), od_(config_.edsPath), channel_(bus.openChannel()) {
    if (config_.nodeId < 1 || config_.nodeId > MAX_NODE_ID)
        throw std::invalid_argument("a status-light board needs a node id 1..127");
    const auto node = static_cast<std::uint8_t>(config_.nodeId);
    for (const auto* entry : od_.entries()) {
        Value v;
        if (hal::canopen_type::isInteger(entry->dataType)) {
            v.integer = hal::EDSObjectDictionary::integerValue(entry->defaultValue, node).value_or(0);
        } else {
            v.bytes.assign(entry->defaultValue.begin(), entry->defaultValue.end());
        }
        // Every dictionary entry gets a value here, which bytesOf() relies on when it looks one up
        // with at().
        values_[{entry->index, entry->subindex}] = std::move(v);
    }
    const auto setInt = [this](const hal::ODVariable& e, std::int64_t v) { values_[{e.index, e.subindex}].integer = v; };
    const auto setText = [this](const hal::ODVariable& e, const std::string& t) {
        values_[{e.index, e.subindex}].bytes.assign(t.begin(), t.end());
    };
    setInt(od_.getCOBbyName("Identity object", "Vendor-ID"), config_.vendorId);
    setInt(od_.getCOBbyName("Identity object", "Product code"), config_.productCode);
    setInt(od_.getCOBbyName("Identity object", "Revision number"), config_.revision);
    setInt(od_.getCOBbyName("Identity object", "Serial number"), config_.serialNumber);
    setText(od_.getCOBbyName("Manufacturer software version"), config_.softwareVersion);
    setInt(od_.getCOBbyName("Status light configuration", "Number of status lights"),
           static_cast<std::int64_t>(config_.strips.size()));
    for (std::size_t n = 0; n < config_.strips.size(); ++n) {
        const std::string object = "Controlling status light " + std::to_string(n);
        const hal::ODVariable* name = nullptr;
        try {
            name = &od_.getCOBbyName(object, "Auto-configuration names");
        } catch (const hal::EdsError&) {
            // Turns the lookup error into the exception promised for too many strips.
            throw std::invalid_argument("the data sheet has no object for strip " + std::to_string(n));
        }
        setText(*name, config_.strips[n]);
    }
    // Strip n's state is expected at this index plus n, so the strip objects must have consecutive
    // indexes.
    firstStripIndex_ = od_.getCOBbyName("Controlling status light 0", "status light state").index;
    const auto& patternId = od_.getCOBbyName("Lighting patterns", "Pattern id");
    const auto& frame = od_.getCOBbyName("Lighting patterns", "Frame 0");
    // Remembered so that store() can recognise a colour write and find the pattern it belongs to.
    patternIdKey_ = {patternId.index, patternId.subindex};
    frameKey_ = {frame.index, frame.subindex};
    channel_->addRawListener({.canId = NMT_COB_ID, .mask = hal::CAN_STANDARD_ID_MAX},
                             [this](const CANFrameData& f) { nmt(f); });
    channel_->addRawListener({.canId = SDO_RX_BASE + node, .mask = hal::CAN_STANDARD_ID_MAX},
                             [this](const CANFrameData& f) { sdo(f); });
}

// Delayed answers may still be queued on the loop; they check this flag before they use the board.
SimStatusLightBoard::~SimStatusLightBoard() { *alive_ = false; }

std::optional<std::uint32_t> SimStatusLightBoard::patternColour(int patternId) const {
    const auto it = patterns_.find(patternId);
    if (it == patterns_.end()) return std::nullopt;
    return it->second;
}

std::int64_t SimStatusLightBoard::stripState(int strip) const {
    // Strip 2 is read at the first strip's index plus 2, subindex 2. A strip without such an entry
    // reads as 0.
    const auto it = values_.find({static_cast<std::uint16_t>(firstStripIndex_ + strip), 2});
    return it == values_.end() ? 0 : it->second.integer;
}

void SimStatusLightBoard::reply(const CANFrameData& frame, double delay) {
    // Checked when the answer is made, not when it leaves: a delayed answer already queued still
    // goes out after the board is silenced. The number of copies is fixed at the same moment.
    if (silent_) return;
    const int copies = answerTwice_ ? 2 : 1;
    // Without a delay the frame is sent before this call returns, still inside the handling of the
    // request.
    if (delay <= 0.0) {
        for (int i = 0; i < copies; ++i) channel_->sendRaw(frame);
        return;
    }
    // A slow board: the answer leaves later, whatever the client does meanwhile.
    bus_.loop().callLater(delay, [this, alive = std::weak_ptr<bool>(alive_), frame, copies] {
        const auto a = alive.lock();
        if (!a || !*a) return;
        for (int i = 0; i < copies; ++i) channel_->sendRaw(frame);
    });
}

void SimStatusLightBoard::nmt(const CANFrameData& frame) {
    if (frame.data.size() != 2) return;
    const std::uint8_t command = frame.data[0];
    const std::uint8_t target = frame.data[1];
    // Target 0 addresses all nodes.
    if (target != 0 && target != config_.nodeId) return;
    if (command != NMT_RESET_NODE && command != NMT_RESET_COMMUNICATION) return;
    ++resets_;
    // A reset ends an open transfer but keeps the stored values, the patterns and the write log.
    // It is counted even if the board is silent.
    transfer_.reset();
    reply({.canId = NMT_ERROR_CONTROL_BASE + static_cast<std::uint32_t>(config_.nodeId), .data = {BOOT_UP_STATE}},
          resetDelay_);
}

void SimStatusLightBoard::abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code) {
    // The client has to begin again with an initiate request. Both arguments that name the entry
    // are passed by value, so dropping the transfer they came from does no harm.
    transfer_.reset();
    reply(sdoFrame(SDO_TX_BASE + static_cast<std::uint32_t>(config_.nodeId), CS_ABORT << 5, index, sub, code),
          answerDelay_);
}

std::vector<std::uint8_t> SimStatusLightBoard::bytesOf(const hal::ODVariable& entry) const {
    const auto& v = values_.at({entry.index, entry.subindex});
    // Integers are sent at the entry's declared width, whatever their value; other types are sent
    // as the bytes held.
    if (hal::canopen_type::isInteger(entry.dataType)) return littleEndian(v.integer, entry.size());
    return v.bytes;
}

void SimStatusLightBoard::store(const hal::ODVariable& entry, const std::vector<std::uint8_t>& bytes) {
    auto& v = values_[{entry.index, entry.subindex}];
    const Key key{entry.index, entry.subindex};
    if (hal::canopen_type::isInteger(entry.dataType)) {
        v.integer = integerOf(bytes);
        // The colour goes to the pattern id held at this moment, so the id has to be written
        // first: id 2, then frame 0, sets pattern 2. Writing frame 0 again without a new id
        // overwrites the same pattern.
        if (key == frameKey_) patterns_[static_cast<int>(values_[patternIdKey_].integer)] = static_cast<std::uint32_t>(v.integer);
    } else {
        v.bytes = bytes;
    }
    // For an entry that is not an integer, the logged value is just its untouched integer field,
    // not the bytes written.
    writes_.push_back({entry.index, entry.subindex, v.integer, bus_.loop().monotonic()});
}

// Segment requests are handled first because they carry no index or subindex and depend on the
// open transfer. The other requests name their entry, which is checked before the command is
// looked at.
void SimStatusLightBoard::sdo(const CANFrameData& frame) {
    if (frame.data.size() != 8) return;
    const auto& d = frame.data;
    const std::uint8_t b0 = d[0];
    const std::uint8_t cs = commandSpecifier(b0);
    const std::uint32_t tx = SDO_TX_BASE + static_cast<std::uint32_t>(config_.nodeId);
    if (cs == CS_ABORT) {
        transfer_.reset();
        return;
    }
    if (cs == CCS_UPLOAD_SEGMENT || cs == CCS_DOWNLOAD_SEGMENT) {
        // No transfer is open, or it runs the other way. A missing transfer has no entry to name,
        // so the abort carries index 0.
        if (!transfer_ || transfer_->upload != (cs == CCS_UPLOAD_SEGMENT)) {
            abort(0, 0, ABORT_COMMAND_SPECIFIER);
            return;
        }
        Transfer& t = *transfer_;
        // Starts at 0 and flips after each accepted segment, so a repeated or skipped segment is
        // noticed.
        if (((b0 & TOGGLE) != 0) != t.toggle) {
            abort(t.key.first, t.key.second, ABORT_TOGGLE_BIT);
            return;
        }
        CANFrameData out{.canId = tx};
        out.data.resize(8);
        if (t.upload) {
            // Seven data bytes fit in a frame. A 10-byte text goes out as 7 and then 3 bytes, the
            // second frame marked last with 4 unused bytes. An empty value yields one last segment
            // with no data.
            const std::size_t k = std::min<std::size_t>(7, t.data.size() - t.offset);
            const bool last = t.offset + k == t.data.size();
            out.data[0] = static_cast<std::uint8_t>((SCS_UPLOAD_SEGMENT << 5) | (t.toggle ? TOGGLE : 0) |
                                                    ((7 - k) << 1) | (last ? LAST_SEGMENT : 0));
            std::copy_n(t.data.begin() + static_cast<std::ptrdiff_t>(t.offset), k, out.data.data() + 1);
            t.offset += k;
            t.toggle = !t.toggle;
            // Frees what t refers to, so t must not be used after this.
            if (last) transfer_.reset();
        } else {
            // Bits 3..1 of the command count the unused bytes: a 4 there means 3 data bytes.
            const std::size_t k = 7 - ((b0 >> 1) & 0x7);
            t.data.insert(t.data.end(), d.begin() + 1, d.begin() + 1 + k);
            out.data[0] = static_cast<std::uint8_t>((SCS_DOWNLOAD_SEGMENT << 5) | (t.toggle ? TOGGLE : 0));
            t.toggle = !t.toggle;
            if (b0 & LAST_SEGMENT) {
                // Key and data are taken out first, because the reset below destroys the transfer
                // t refers to.
                const Key key = t.key;
                const auto data = std::move(t.data);
                // A client that announced no size is not checked.
                const bool sizeOk = !t.size || *t.size == data.size();
                transfer_.reset();
                if (!sizeOk) {
                    abort(key.first, key.second, ABORT_LENGTH_MISMATCH);
                    return;
                }
                // The entry exists, since the initiate request was accepted only after finding it.
                // The value is stored before the answer leaves, even if that is delayed.
                store(*od_.find(key.first, key.second), data);
            }
        }
        reply(out, answerDelay_);
        return;
    }
    const std::uint16_t index = frameIndex(d);
    const std::uint8_t sub = frameSubindex(d);
    // Comes before the refusal check, so an entry in both sets gets no answer. Segments of a
    // transfer already open returned above and are not held back by either set.
    if (unanswered_.contains({index, sub})) return;
    if (refused_.contains({index, sub})) {
        abort(index, sub, ABORT_CANNOT_STORE);
        return;
    }
    const hal::ODVariable* entry = od_.find(index, sub);
    if (!entry) {
        // An object with a subindex 0 or 1 counts as present, so only the subindex is reported
        // missing.
        abort(index, sub, od_.find(index, 0) || od_.find(index, 1) ? ABORT_NO_SUBINDEX : ABORT_NO_OBJECT);
        return;
    }
    if (cs == CCS_UPLOAD_INITIATE) {
        if (!entry->readable()) {
            abort(index, sub, ABORT_WRITE_ONLY);
            return;
        }
        const auto bytes = bytesOf(*entry);
        // One to four bytes fit into the initiate answer itself: a 2-byte value is marked with 2
        // unused bytes. Empty values take the segmented path with size 0.
        if (bytes.size() <= 4 && !bytes.empty()) {
            auto out = sdoFrame(tx, static_cast<std::uint8_t>((SCS_UPLOAD_INITIATE << 5) | ((4 - bytes.size()) << 2) |
                                                              EXPEDITED | SIZE_INDICATED),
                                index, sub);
            std::copy(bytes.begin(), bytes.end(), out.data.data() + 4);
            transfer_.reset();
            reply(out, answerDelay_);
            return;
        }
        // The transfer keeps its own copy, so the segments all come from the value as it was at
        // the initiate request.
        transfer_ = std::make_unique<Transfer>(Transfer{{index, sub}, true, bytes, 0, bytes.size(), false});
        reply(sdoFrame(tx, (SCS_UPLOAD_INITIATE << 5) | SIZE_INDICATED, index, sub,
                       static_cast<std::uint32_t>(bytes.size())),
              answerDelay_);
        return;
    }
    if (cs == CCS_DOWNLOAD_INITIATE) {
        if (!entry->writable()) {
            abort(index, sub, ABORT_READ_ONLY);
            return;
        }
        // Tested after the access check, so a read-only entry still reports that it is read-only.
        if (refuseWrites_) {
            abort(index, sub, ABORT_CANNOT_STORE);
            return;
        }
        if (b0 & EXPEDITED) {
            // Bits 3..2 count the unused bytes: a 3 there means one data byte. If the size is not
            // indicated, all four bytes are taken.
            const std::size_t size = (b0 & SIZE_INDICATED) ? 4 - ((b0 >> 2) & 0x3) : 4;
            const std::size_t want = entry->size();
            // An entry with size 0 accepts any length.
            if (want != 0 && size != want) {
                abort(index, sub, ABORT_LENGTH_MISMATCH);
                return;
            }
            transfer_.reset();
            store(*entry, std::vector<std::uint8_t>(d.begin() + 4, d.begin() + 4 + size));
        } else {
            std::optional<std::size_t> size;
            if (b0 & SIZE_INDICATED) size = frameWord(d);
            // Nothing is stored yet; the value takes effect with the last segment.
            transfer_ = std::make_unique<Transfer>(Transfer{{index, sub}, false, {}, 0, size, false});
        }
        reply(sdoFrame(tx, SCS_DOWNLOAD_INITIATE << 5, index, sub), answerDelay_);
        return;
    }
    abort(index, sub, ABORT_COMMAND_SPECIFIER);
}

std::function<std::unique_ptr<hal::SocketCan>()> simulatedStatusLightBus(framework::Loop& loop,
                                                                          std::vector<SimStatusLightBoardConfig> boards) {
    struct Bus {
        explicit Bus(framework::Loop& l) : bus(l) {}
        // Declared before the boards so that it is destroyed after them, as each board keeps a
        // reference to it.
        hal::SimCanBus bus;
        std::vector<std::unique_ptr<SimStatusLightBoard>> boards;
    };
    auto held = std::make_shared<Bus>(loop);
    for (auto& config : boards) held->boards.push_back(std::make_unique<SimStatusLightBoard>(held->bus, std::move(config)));
    // Copies of the function share one bus and its boards through this pointer.
    return [held]() -> std::unique_ptr<hal::SocketCan> { return held->bus.openChannel(); };
}

}  // namespace sim
