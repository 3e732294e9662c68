#pragma once
// Failed web logins per peer address and for the whole server, so that guessing passwords costs
// time and no key derivations. After a failure the address waits before its next login is
// checked: FAIL_DELAY_S (the time its refusal takes anyway) for the first FREE_FAILURES, then
// twice as long each time up to MAX_BACKOFF; after MAX_FAILURES failures in a row it is refused
// for REFUSAL seconds. One check of an address runs at a time: a further login of it waits for
// that check's verdict (checking()) and is not counted. A successful login clears the address.
// At most MAX_PEERS addresses are kept: a new one replaces the one whose last failure is oldest.
//
// The whole server derives at most SERVER_FAILURES keys that failed within the last
// SERVER_WINDOW seconds or are still running, however many addresses the guesses come from: a
// login beyond that is not derived (serverWaitOf()). A login whose password was already verified
// needs no derivation and is not bound by it.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace uiweb {

class LoginThrottle {
  public:
    static constexpr int FREE_FAILURES = 3;
    static constexpr double MAX_BACKOFF = 60.0;
    static constexpr int MAX_FAILURES = 10;
    static constexpr double REFUSAL = 300.0;
    static constexpr std::size_t MAX_PEERS = 1024;
    static constexpr std::size_t SERVER_FAILURES = 10;
    static constexpr double SERVER_WINDOW = 60.0;

    // Seconds `peer` must wait at `now` (monotonic seconds) after its failures before a login of
    // it is checked; none when one may be checked now (or once its running check has ended).
    std::optional<double> waitOf(const std::string& peer, double now) const;
    // A check of `peer` is running: its further logins wait for the verdict.
    bool checking(const std::string& peer) const;
    // Seconds before the server starts another derivation; none when it may start one now.
    std::optional<double> serverWaitOf(double now) const;
    // A check of `peer` starts (it may be checked: waitOf gave none and it is not checking); it
    // ends with one of these.
    void started(const std::string& peer);
    // A refused login of `peer`; `derived`: a key was derived for it (counts for the server).
    void failed(const std::string& peer, double now, bool derived = true);
    void succeeded(const std::string& peer);
    // The check ended without a verdict (the derivation failed).
    void ended(const std::string& peer);

    std::size_t trackedPeers() const { return peers_.size(); }

  private:
    struct Peer {
        int failures = 0;
        bool checking = false;
        double last = 0;
        // Monotonic time from which a login is checked again.
        double until = 0;
    };
    Peer& entry(const std::string& peer);
    // A check of the entry ends: it and the server's count of running checks let go of it.
    void stopChecking(Peer& peer);
    std::map<std::string, Peer> peers_;
    // Times of the server's last SERVER_FAILURES derived failures, oldest first.
    std::deque<double> serverFailures_;
    std::size_t running_ = 0;
};

}  // namespace uiweb
