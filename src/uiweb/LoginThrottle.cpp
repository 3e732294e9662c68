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

std::optional<double> LoginThrottle::serverWaitOf(double now) const {
    const auto first =
        std::upper_bound(serverFailures_.begin(), serverFailures_.end(), now - SERVER_WINDOW);
    const auto recent = static_cast<std::size_t>(serverFailures_.end() - first);
    if (recent + running_ < SERVER_FAILURES) return std::nullopt;
    // Room comes when the failure at `leaving` leaves the window, should every running check
    // fail; a running check ends within about the time a refusal takes.
    const std::size_t leaving = recent + running_ - SERVER_FAILURES;
    double wait = FAIL_DELAY_S;
    if (leaving < recent)
        wait = *(first + static_cast<std::ptrdiff_t>(leaving)) + SERVER_WINDOW - now;
    if (running_ > 0) wait = std::min(wait, FAIL_DELAY_S);
    return std::max(0.0, wait);
}

LoginThrottle::Peer& LoginThrottle::entry(const std::string& peer) {
    if (const auto it = peers_.find(peer); it != peers_.end()) return it->second;
    if (peers_.size() >= MAX_PEERS) {
        const auto oldest =
            std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
                return a.second.checking == b.second.checking ? a.second.last < b.second.last
                                                              : !a.second.checking;
            });
        if (oldest->second.checking) --running_;
        peers_.erase(oldest);
    }
    return peers_[peer];
}

void LoginThrottle::stopChecking(Peer& peer) {
    if (!peer.checking) return;
    peer.checking = false;
    --running_;
}

void LoginThrottle::started(const std::string& peer) {
    Peer& p = entry(peer);
    if (p.checking) return;
    p.checking = true;
    ++running_;
}

void LoginThrottle::failed(const std::string& peer, double now, bool derived) {
    Peer& p = entry(peer);
    stopChecking(p);
    if (derived) {
        serverFailures_.push_back(now);
        if (serverFailures_.size() > SERVER_FAILURES) serverFailures_.pop_front();
    }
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
    stopChecking(it->second);
    peers_.erase(it);
}

void LoginThrottle::ended(const std::string& peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    stopChecking(it->second);
    if (it->second.failures == 0 && it->second.until == 0) peers_.erase(it);
}

}  // namespace uiweb
