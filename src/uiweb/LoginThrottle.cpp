#include "uiweb/LoginThrottle.hpp"

#include "uiweb/Scarnel.hpp"

#include <algorithm>
#include <cmath>

namespace uiweb {

std::optional<double> LoginThrottle::waitOf(const std::string& peer, double now) const {
    const auto it = peers_.find(peer);
    if (it == peers_.end() || now >= it->second.until) return std::nullopt;
    return it->second.until - now;
}

bool LoginThrottle::checking(const std::string& peer) const {
    const auto it = peers_.find(peer);
    return it != peers_.end() && it->second.checking;
}

bool LoginThrottle::turnOf(const std::string& peer) const {
    return !deriving_ && !order_.empty() && order_.front() == peer;
}

LoginThrottle::Peer& LoginThrottle::entry(const std::string& peer) {
    if (const auto it = peers_.find(peer); it != peers_.end()) return it->second;
    if (peers_.size() >= MAX_PEERS) {
        // Addresses being checked stay: there are no more of them than logins in flight.
        auto oldest = peers_.end();
        for (auto it = peers_.begin(); it != peers_.end(); ++it)
            if (!it->second.checking && (oldest == peers_.end() || it->second.last < oldest->second.last))
                oldest = it;
        if (oldest != peers_.end()) peers_.erase(oldest);
    }
    return peers_[peer];
}

void LoginThrottle::stopChecking(const std::string& name, Peer& peer) {
    if (!peer.checking) return;
    peer.checking = false;
    if (deriving_ == name) {
        deriving_.reset();
        return;
    }
    if (const auto it = std::find(order_.begin(), order_.end(), name); it != order_.end())
        order_.erase(it);
}

void LoginThrottle::started(const std::string& peer) {
    Peer& p = entry(peer);
    if (p.checking) return;
    p.checking = true;
    order_.push_back(peer);
}

void LoginThrottle::deriving(const std::string& peer) {
    if (!turnOf(peer)) return;
    order_.pop_front();
    deriving_ = peer;
}

void LoginThrottle::failed(const std::string& peer, double now) {
    Peer& p = entry(peer);
    stopChecking(peer, p);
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
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    stopChecking(peer, it->second);
    peers_.erase(it);
}

void LoginThrottle::ended(const std::string& peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    stopChecking(peer, it->second);
    if (it->second.failures == 0 && it->second.until == 0) peers_.erase(it);
}

}  // namespace uiweb
