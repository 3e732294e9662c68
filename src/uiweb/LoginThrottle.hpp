#pragma once
// Failed web logins per peer address, and the order in which the server derives keys, so that
// guessing passwords costs time and bounded work. After a failure the address waits before its
// next login is checked: FAIL_DELAY_S (the time its refusal takes anyway) for the first
// FREE_FAILURES, then twice as long each time up to MAX_BACKOFF; after MAX_FAILURES failures in a
// row it is refused for REFUSAL seconds. One check of an address runs at a time: a further login
// of it waits for that check's verdict (checking()) and is not counted. A successful login clears
// the address. At most MAX_PEERS addresses are kept: a new one replaces the one whose last
// failure is oldest (an address being checked is kept).
//
// The whole server derives one key at a time, however many addresses the logins come from: a
// check that starts while another derives waits for its turn (turnOf()). Guesses from many
// addresses thus cost at most one core. At most `maxWaiting` checks wait (each holds its
// connection, so the bound keeps room on the listener for new ones); the waiting derive in the
// order of their address's strikes (its refused logins in a row, failed or busy), then in the order
// they started. A check that finds the order full takes the place of the last-ranked waiting one
// when its address has fewer strikes (that one is refused busy), else it is refused busy itself: a
// busy refusal is answered at once and makes its address wait BUSY_DELAY, refused fast meanwhile,
// without a derivation. An address that has not failed thus waits behind at most `maxWaiting`
// checks of addresses that have not either.

#include <cstddef>
#include <cstdint>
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
    // Seconds an address refused busy waits before its next login is checked.
    static constexpr double BUSY_DELAY = 5.0;
    static constexpr std::size_t DEFAULT_MAX_WAITING = 15;

    // At most `maxWaiting` (at least 1) checks wait for their turn.
    explicit LoginThrottle(std::size_t maxWaiting = DEFAULT_MAX_WAITING);
    // The bound of waiting checks for a listener of `listenerLimit` connections: below half of it,
    // so that the waiting and the deriving one never hold more than half the listener.
    static std::size_t waitingBoundFor(std::size_t listenerLimit);

    // Seconds `peer` must wait at `now` (monotonic seconds) after its failures before a login of
    // it is checked; none when one may be checked now (or once its running check has ended).
    std::optional<double> waitOf(const std::string& peer, double now) const;
    // A check of `peer` is running or waiting for its turn: its further logins wait for the
    // verdict.
    bool checking(const std::string& peer) const;
    struct Start {
        // False: refused busy (the order is full of checks ranked before it).
        bool admitted = true;
        // A waiting check that was refused busy to make room for it.
        std::optional<std::string> displaced = std::nullopt;
    };
    // A check of `peer` starts at `now` (it may be checked: waitOf gave none and it is not
    // checking) and takes its place in the order of derivations, or is refused busy; an admitted
    // one ends with failed, succeeded or ended, or is displaced (checking() turns false).
    Start started(const std::string& peer, double now = 0);
    // The check of `peer` may derive now: no other derives and it is the first-ranked waiting.
    bool turnOf(const std::string& peer) const;
    // The check of `peer`, whose turn it is, derives until it ends.
    void deriving(const std::string& peer);
    // Checks waiting for their turn.
    std::size_t waiting() const { return order_.size(); }
    // A refused login of `peer`.
    void failed(const std::string& peer, double now);
    void succeeded(const std::string& peer);
    // The check ended without a verdict (the derivation failed, or its request went).
    void ended(const std::string& peer);

    std::size_t trackedPeers() const { return peers_.size(); }

  private:
    struct Peer {
        int failures = 0;
        // Refused logins in a row (failed or busy), for the order of derivations.
        unsigned strikes = 0;
        // Start order of its waiting check.
        std::uint64_t sequence = 0;
        bool checking = false;
        double last = 0;
        // Monotonic time from which a login is checked again.
        double until = 0;
    };
    Peer& entry(const std::string& peer);
    // A check of the entry ends: it leaves the order, or lets the next one derive.
    void stopChecking(const std::string& name, Peer& peer);
    // A refused login of the entry at `now`: strikes and the start-over of a quiet address.
    void strike(Peer& peer, double now);
    // Ranks before: fewer strikes, then started earlier.
    bool before(const std::string& a, const std::string& b) const;
    std::size_t maxWaiting_;
    std::uint64_t nextSequence_ = 0;
    std::map<std::string, Peer> peers_;
    // Checks waiting for their turn, in the order they started.
    std::deque<std::string> order_;
    // The address whose check derives.
    std::optional<std::string> deriving_;
};

}  // namespace uiweb
