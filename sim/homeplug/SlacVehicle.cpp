/*
 * Drives one association at a time as a state machine with a single timer. A timer callback
 * repeats a request, sends the next sound or gives up, while fromWire() moves to the next phase
 * when a confirmation fits both the current state and the current run id. The phases share timer_
 * and tries_, so a phase change cancels the timer, and tries_ is reset before a new series of
 * requests. Both outcomes go through finish().
 */
#include "sim/homeplug/SlacVehicle.hpp"

#include <sys/random.h>

namespace sim {

namespace {

constexpr uint16_t SLAC_PARM_CNF = 0x6065;
constexpr uint16_t ATTEN_CHAR_IND = 0x606E;
constexpr uint16_t SLAC_MATCH_CNF = 0x607D;
constexpr int START_ATTEN_REPEATS = 3;

// The counter in the last byte keeps neighbouring runs apart even when getrandom fails and the
// other bytes are the fixed fill; it repeats after 256 runs.
ScriptedVehicle::RunId freshRunId(uint8_t counter) {
    ScriptedVehicle::RunId id{};
    if (::getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) id.fill(0x5A);
    id.back() = counter;
    return id;
}

}  // namespace

SlacVehicle::SlacVehicle(framework::Loop& loop, ScriptedVehicle::Mac mac, Output toWire, Done done,
                         SlacVehicleOptions options)
    : loop_(loop), vehicle_(mac, {}), toWire_(std::move(toWire)), done_(std::move(done)), options_(options) {}

SlacVehicle::~SlacVehicle() { timer_.cancel(); }

void SlacVehicle::start() {
    timer_.cancel();
    vehicle_.setRunId(freshRunId(++runCounter_));
    state_ = State::Parm;
    tries_ = 0;
    sendParm();
}

void SlacVehicle::cancel() {
    timer_.cancel();
    state_ = State::Idle;
}

void SlacVehicle::sendParm() {
    // With the defaults 40 requests go out 0.25 s apart, and the 41st call reports the failure
    // about 10 s after the first.
    if (++tries_ > options_.parmTries) return finish(false, "no CM_SLAC_PARM.CNF");
    toWire_(vehicle_.slacParmReq());
    timer_ = loop_.callLater(options_.parmRetry, [this] { sendParm(); });
}

void SlacVehicle::sound() {
    if (soundsLeft_ == 0) {
        state_ = State::Atten;
        timer_ = loop_.callLater(options_.attenWait, [this] { finish(false, "no CM_ATTEN_CHAR.IND"); });
        return;
    }
    // The count is lowered before sending, so 10 sounds carry 9 down to 0. One more pause follows
    // the last sound before the wait for the result begins.
    toWire_(vehicle_.mnbcSound(--soundsLeft_));
    timer_ = loop_.callLater(options_.soundPause, [this] { sound(); });
}

void SlacVehicle::sendMatch() {
    if (++tries_ > options_.matchTries) return finish(false, "no CM_SLAC_MATCH.CNF");
    toWire_(vehicle_.slacMatchReq(evse_, evse_));
    timer_ = loop_.callLater(options_.matchRetry, [this] { sendMatch(); });
}

void SlacVehicle::finish(bool matched, const std::string& detail) {
    timer_.cancel();
    state_ = matched ? State::Matched : State::Failed;
    // Comes last, with the state already final, so the callback may call start() for another run.
    if (done_) done_(matched, detail);
}

void SlacVehicle::fromWire(const uint8_t* data, size_t length) {
    const ScriptedVehicle::Frame frame(data, data + length);
    const uint16_t type = ScriptedVehicle::mmType(frame);
    if (type != SLAC_PARM_CNF && type != ATTEN_CHAR_IND && type != SLAC_MATCH_CNF) return;
    const auto runId = ScriptedVehicle::runIdOf(frame);
    if (!runId || *runId != vehicle_.runId()) return;  // another vehicle's, or an earlier run's
    if (type == SLAC_PARM_CNF && state_ == State::Parm) {
        timer_.cancel();
        evse_ = ScriptedVehicle::source(frame);
        // Index 6 is in range: runIdOf() has already required 25 payload bytes for this type.
        const uint8_t announced = ScriptedVehicle::payload(frame)[6];
        sounds_ = announced == 0 ? uint8_t{10} : announced;
        for (int i = 0; i < START_ATTEN_REPEATS; ++i) toWire_(vehicle_.startAttenCharInd(sounds_));
        state_ = State::Sounding;
        soundsLeft_ = sounds_;
        sound();
    } else if (type == ATTEN_CHAR_IND && (state_ == State::Atten || state_ == State::Sounding)) {
        // The result may arrive while sounds are still due; cancelling the timer drops the rest. A
        // repeated indication finds the state at Match and is ignored.
        timer_.cancel();
        toWire_(vehicle_.attenCharRsp(evse_));
        state_ = State::Match;
        tries_ = 0;
        sendMatch();
    } else if (type == SLAC_MATCH_CNF && state_ == State::Match) {
        const auto key = ScriptedVehicle::matchKey(frame);
        // The retry timer is still running at this point, so a confirmation too short for the key
        // leads to another request.
        if (!key) return;
        toWire_(vehicle_.setKeyReq(key->nmk, key->nid));
        finish(true, "");
    }
}

}  // namespace sim
