#include "uiweb/LoginThrottle.hpp"

#include "uiweb/Scarnel.hpp"

#include <algorithm>
#include <cmath>

namespace uiweb {

std::optional<double> LoginThrottle::waitOf(const std::string& peer, double now) const {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return std::nullopt;
    // A check in flight has no end time yet: ask for the time a refusal takes.
    if (it->second.checking) return FAIL_DELAY_S;
    if (now >= it->second.until) return std::nullopt;
    return it->second.until - now;
}

LoginThrottle::Peer& LoginThrottle::entry(const std::string& peer) {
    if (const auto it = peers_.find(peer); it != peers_.end()) return it->second;
    if (peers_.size() >= MAX_PEERS) {
        const auto oldest =
            std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
                return a.second.checking == b.second.checking ? a.second.last < b.second.last
                                                              : !a.second.checking;
            });
        peers_.erase(oldest);
    }
    return peers_[peer];
}

void LoginThrottle::started(const std::string& peer) {
    entry(peer).checking = true;
}

void LoginThrottle::failed(const std::string& peer, double now) {
    Peer& p = entry(peer);
    p.checking = false;
    // Failures in a row: an address quiet for longer than a refusal starts over.
    if (now - p.last > REFUSAL) p.failures = 0;
    p.last = now;
    if (++p.failures >= MAX_FAILURES) {
        p.failures = 0;
        p.until = now + REFUSAL;
        return;
    }
    const int doublings = std::max(0, p.failures - FREE_FAILURES);
    p.until = now + std::min(MAX_BACKOFF, FAIL_DELAY_S * std::ldexp(1.0, doublings));
}

void LoginThrottle::succeeded(const std::string& peer) {
    peers_.erase(peer);
}

void LoginThrottle::ended(const std::string& peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    it->second.checking = false;
    if (it->second.failures == 0 && it->second.until == 0) peers_.erase(it);
}

}  // namespace uiweb
