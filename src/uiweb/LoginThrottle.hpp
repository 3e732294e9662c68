#pragma once
// Failed web logins per peer address, so that guessing passwords costs time and no key
// derivations. After a failure the address waits before its next login is checked: FAIL_DELAY_S
// (the time its refusal takes anyway) for the first FREE_FAILURES, then twice as long each time
// up to MAX_BACKOFF; after MAX_FAILURES failures in a row it is refused for REFUSAL seconds. An
// address whose check is running waits for it. A successful login clears the address. At most
// MAX_PEERS addresses are kept: a new one replaces the one whose last failure is oldest.

#include <cstddef>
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

    // Seconds `peer` must wait at `now` (monotonic seconds) before a login of it is checked;
    // none when one may be checked now.
    std::optional<double> waitOf(const std::string& peer, double now) const;
    // A check of `peer` starts (it may be checked: waitOf gave none); it ends with one of these.
    void started(const std::string& peer);
    void failed(const std::string& peer, double now);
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
    std::map<std::string, Peer> peers_;
};

}  // namespace uiweb
