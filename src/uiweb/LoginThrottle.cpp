/*
 * Keeps one entry per peer address in peers_, and in order_ and deriving_ the names of the
 * addresses whose checks wait or derive. A login passes waitOf and checking, then started queues
 * it, deriving moves it out of order_ once turnOf holds, and failed, succeeded or ended closes it
 * through stopChecking. Ranks are computed from peers_ on demand, so a name in order_ needs its
 * entry there. Nothing here locks, so calls must not overlap.
 */
#include "uiweb/LoginThrottle.hpp"

#include "uiweb/Scarnel.hpp"

#include <algorithm>
#include <cmath>

namespace uiweb {

LoginThrottle::LoginThrottle(std::size_t maxWaiting) : maxWaiting_(std::max<std::size_t>(1, maxWaiting)) {}

std::size_t LoginThrottle::waitingBoundFor(std::size_t listenerLimit) {
    // A limit of 15 gives 7 - 1 = 6 waiting checks, which with the deriving one makes 7; a limit
    // of 5 gives 2, which is not above 2, so the bound falls to 1.
    return listenerLimit / 2 > 2 ? listenerLimit / 2 - 1 : 1;
}

bool LoginThrottle::before(const std::string& a, const std::string& b) const {
    const Peer& x = peers_.at(a);
    const Peer& y = peers_.at(b);
    // Each started check gets its own sequence, so two waiting addresses never tie.
    return x.strikes != y.strikes ? x.strikes < y.strikes : x.sequence < y.sequence;
}

void LoginThrottle::strike(Peer& peer, double now) {
    // Refusals in a row: an address quiet for longer than a refusal starts over.
    if (now - peer.last > REFUSAL) {
        peer.failures = 0;
        peer.strikes = 0;
    }
    peer.last = now;
    // The cap keeps the counter from wrapping to 0, which would rank a persistent address first.
    if (peer.strikes < 1000000) ++peer.strikes;
}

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
    if (deriving_ || order_.empty()) return false;
    const auto first = std::min_element(order_.begin(), order_.end(),
                                        [this](const std::string& a, const std::string& b) { return before(a, b); });
    return *first == peer;
}

LoginThrottle::Peer& LoginThrottle::entry(const std::string& peer) {
    if (const auto it = peers_.find(peer); it != peers_.end()) return it->second;
    if (peers_.size() >= MAX_PEERS) {
        // Addresses being checked stay: there are no more of them than logins in flight.
        auto oldest = peers_.end();
        for (auto it = peers_.begin(); it != peers_.end(); ++it)
            if (!it->second.checking && (oldest == peers_.end() || it->second.last < oldest->second.last))
                oldest = it;
        // An entry that is not checking has no name in order_ or deriving_, so erasing it leaves
        // no name that before() would fail to find.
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

LoginThrottle::Start LoginThrottle::started(const std::string& peer, double now) {
    Peer& p = entry(peer);
    if (p.checking) return {};
    // Reset before ranking, so that an address quiet for longer than REFUSAL competes with 0
    // strikes.
    if (now - p.last > REFUSAL) p.strikes = 0;
    p.checking = true;
    p.sequence = nextSequence_++;
    Start start;
    // With room for 2, A at 0 strikes and B at 3 waiting, a new C at 1 strike displaces B; a C at
    // 3 strikes ties with B, started later, and is refused itself.
    if (order_.size() >= maxWaiting_) {
        const auto last = std::max_element(order_.begin(), order_.end(),
                                           [this](const std::string& a, const std::string& b) { return before(a, b); });
        // The newest ranks last among equals: it only displaces an address with more strikes.
        std::string refused = before(peer, *last) ? *last : peer;
        Peer& r = peers_.at(refused);
        r.checking = false;
        if (refused != peer) {
            // The name was copied into refused beforehand, because this erase destroys the string
            // that last points to.
            order_.erase(last);
            start.displaced = refused;
        } else {
            start.admitted = false;
        }
        strike(r, now);
        r.until = std::max(r.until, now + BUSY_DELAY);
    }
    if (start.admitted) order_.push_back(peer);
    return start;
}

void LoginThrottle::deriving(const std::string& peer) {
    if (!turnOf(peer)) return;
    // turnOf has just found the name in order_, so find cannot return end(), which erase must not
    // get.
    order_.erase(std::find(order_.begin(), order_.end(), peer));
    deriving_ = peer;
}

void LoginThrottle::failed(const std::string& peer, double now) {
    Peer& p = entry(peer);
    stopChecking(peer, p);
    // Strike before counting: it may reset failures to 0, and this failure must then count as the
    // first.
    strike(p, now);
    if (++p.failures >= MAX_FAILURES) {
        p.failures = 0;
        p.until = now + REFUSAL;
        return;
    }
    // The third failure in a row gives 0 doublings, the fourth 1 (twice FAIL_DELAY_S) and the
    // ninth 6 (64 times), each capped at MAX_BACKOFF.
    const int doublings = std::max(0, p.failures - FREE_FAILURES);
    p.until = now + std::min(MAX_BACKOFF, FAIL_DELAY_S * std::ldexp(1.0, doublings));
}

void LoginThrottle::succeeded(const std::string& peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    // The name must leave order_ or deriving_ before its entry goes, or the next ranking would
    // look up an address that no longer exists.
    stopChecking(peer, it->second);
    peers_.erase(it);
}

void LoginThrottle::ended(const std::string& peer) {
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    stopChecking(peer, it->second);
    // An entry with earlier failures or a busy wait stays, so that a check without a verdict does
    // not wipe them.
    if (it->second.failures == 0 && it->second.until == 0) peers_.erase(it);
}

}  // namespace uiweb
