#pragma once
// A simulated CANopen status-light board on a simulated CAN bus, its object dictionary read from
// the same EDS file the driver uses: it answers NMT reset commands with its boot-up message and
// serves SDO expedited and segmented uploads and downloads (CiA 301) of its entries: identity,
// software version, the number of strips and each strip's auto-configuration name and state,
// and the pattern table (a "Pattern id" write selects the pattern whose "Frame 0" the next
// colour write sets).
//
//   sim::SimStatusLightBoard board(bus, {.nodeId = 5, .strips = {"LED strip for Plug0"}, .edsPath = eds});
//   board.setAnswerDelay(12.0);          // switches for the fault cases, changeable at any time
//   board.patternColour(2);               // what the driver programmed
//
// Switches: silent (answers nothing at all), refuse writes (every download is aborted), answer
// late (SDO answers leave `delay` seconds after the request), answer twice (every answer,
// boot-up included, goes out twice), reset delay (the boot-up leaves that long after the reset
// command), and entries left unanswered or refused.

#include "hal/can/EDSObjectDictionary.hpp"
#include "hal/can/SimCanBus.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SimStatusLightBoardConfig {
    int nodeId = 1;
    // Auto-configuration names, strip 0 first; their number is the board's strip count.
    std::vector<std::string> strips = {};
    std::uint32_t vendorId = 0x000005A1;
    std::uint32_t productCode = 0x00005110;
    std::uint32_t revision = 0x00010000;
    std::uint32_t serialNumber = 1;
    std::string softwareVersion = "1.0.0";
    // The data sheet (the driver's: utils::Tyndrel::edsFilePath()).
    std::string edsPath = {};
};

class SimStatusLightBoard {
public:
    struct Write {
        std::uint16_t index;
        std::uint8_t subindex;
        std::int64_t value;
        double time;
    };

    // Throws std::invalid_argument for a node id outside 1..127 or more strips than the data
    // sheet has objects for, hal::EdsError for an unreadable data sheet.
    SimStatusLightBoard(hal::SimCanBus& bus, SimStatusLightBoardConfig config);
    ~SimStatusLightBoard();
    SimStatusLightBoard(const SimStatusLightBoard&) = delete;
    SimStatusLightBoard& operator=(const SimStatusLightBoard&) = delete;

    int nodeId() const { return config_.nodeId; }
    void setSilent(bool silent) { silent_ = silent; }
    void setRefuseWrites(bool refuse) { refuseWrites_ = refuse; }
    void setAnswerDelay(double seconds) { answerDelay_ = seconds; }
    void setAnswerTwice(bool twice) { answerTwice_ = twice; }
    void setResetAnswerDelay(double seconds) { resetDelay_ = seconds; }
    // Requests for this entry get no answer.
    void leaveUnanswered(std::uint16_t index, std::uint8_t subindex) { unanswered_.insert({index, subindex}); }
    void answerAgain(std::uint16_t index, std::uint8_t subindex) {
        unanswered_.erase({index, subindex});
        refused_.erase({index, subindex});
    }
    // Requests for this entry are aborted.
    void refuse(std::uint16_t index, std::uint8_t subindex) { refused_.insert({index, subindex}); }

    // The colour frame 0 of a pattern holds; none before it was written.
    std::optional<std::uint32_t> patternColour(int patternId) const;
    // A strip's "status light state" value (0 before any write).
    std::int64_t stripState(int strip) const;
    // Every download the board accepted, in order.
    const std::vector<Write>& writes() const { return writes_; }
    // NMT reset commands received.
    int resets() const { return resets_; }

private:
    struct Transfer;
    using Key = std::pair<std::uint16_t, std::uint8_t>;
    struct Value {
        std::int64_t integer = 0;
        std::vector<std::uint8_t> bytes;
    };

    void nmt(const hal::CANFrameData& frame);
    void sdo(const hal::CANFrameData& frame);
    void reply(const hal::CANFrameData& frame, double delay);
    void abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code);
    std::vector<std::uint8_t> bytesOf(const hal::ODVariable& entry) const;
    void store(const hal::ODVariable& entry, const std::vector<std::uint8_t>& bytes);

    hal::SimCanBus& bus_;
    SimStatusLightBoardConfig config_;
    hal::EDSObjectDictionary od_;
    std::unique_ptr<hal::SimCanChannel> channel_;
    std::map<Key, Value> values_;
    std::map<int, std::uint32_t> patterns_;
    std::unique_ptr<Transfer> transfer_;
    std::vector<Write> writes_;
    std::set<Key> unanswered_;
    std::set<Key> refused_;
    Key patternIdKey_{};
    Key frameKey_{};
    std::uint16_t firstStripIndex_ = 0;
    int resets_ = 0;
    bool silent_ = false;
    bool refuseWrites_ = false;
    bool answerTwice_ = false;
    double answerDelay_ = 0.0;
    double resetDelay_ = 0.0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A simulated bus holding these boards (dev mode): each call of the returned function opens a
// channel on it; bus and boards live as long as the function.
std::function<std::unique_ptr<hal::SocketCan>()> simulatedStatusLightBus(framework::Loop& loop,
                                                                          std::vector<SimStatusLightBoardConfig> boards);

}  // namespace sim
