/*
 * Limits how many lines outside peers can cause by counting them per kind and per peer within a
 * time window. A call to log either writes its line or adds it to a held count, and the held
 * counts become summary lines when the window is closed by the timer, by a later line, by flush or
 * by the destructor. The counts are changed under one mutex, while the collected lines are written
 * after it is released. The text helpers at the end cut, escape and group digits for such lines.
 */
#include "framework/logging/OutsideLog.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/logging/detail/LogCore.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace framework {
namespace {

// A peer's name in a summary is outside text too.
constexpr std::size_t kMaxPeerBytes = 64;
// Virtual time adds up in floating point: a timer due at the window's end may see a clock a
// hair short of it.
constexpr double kClockSlack = 1e-6;

// A summary line built under the mutex and kept until the lock is released, when it can be
// written.
struct Line {
    LogLevel level;
    std::string text;
};

}  // namespace

// Held by a shared_ptr so that a timer callback can keep a weak reference and outlive the
// OutsideLog. Methods ending in Locked expect the caller to hold the mutex.
struct OutsideLog::Impl : std::enable_shared_from_this<Impl> {
    struct Peer {
        unsigned written = 0;
        std::uint64_t held = 0;
    };
    struct Kind {
        // Level of the latest line of this kind, written or held; the summaries are written at it.
        LogLevel level = LogLevel::Info;
        unsigned written = 0;
        // Lines held for peers that found no room in the peer table, so they have no name in the
        // summary.
        std::uint64_t heldOthers = 0;
        std::map<std::string, Peer, std::less<>> peers;
    };

    Impl(std::shared_ptr<LoggerLike> l, OutsideLogOptions o) : logger(std::move(l)), options(o) {}

    // The summaries of the window, which is then closed.
    void closeLocked(double now, std::vector<Line>& out) {
        // A window may be closed late or early: closed 75 s after its start with a 60 s window it
        // reports 60 s, closed by the destructor after 12 s it reports 12 s.
        const double span = std::min(options.window, now - windowStart);
        const std::string last = fmt::format("in the last {:.0f} s", std::max(span, 0.0));
        for (auto& [name, kind] : kinds) {
            for (const auto& [peer, counts] : kind.peers) {
                if (counts.held == 0) continue;
                out.push_back({kind.level, fmt::format("{} from {}: ... {} more {}", name, peer,
                                                       groupedCount(counts.held), last)});
            }
            if (kind.heldOthers > 0)
                out.push_back({kind.level, fmt::format("{}: ... {} more from other peers {}", name,
                                                       groupedCount(kind.heldOthers), last)});
        }
        // Dropping the kinds resets the quotas and frees the peer table, so the next window starts
        // from nothing.
        kinds.clear();
        open = false;
    }

    // Keeps at most one timer marked as armed. Without a callLater nothing is scheduled, and the
    // window waits for the next line, flush or the destructor.
    void armLocked(double now) {
        if (timerArmed) return;
        const LogClock clock = detail::LogCore::instance().clock();
        if (!clock.callLater) return;
        timerArmed = true;
        clock.callLater(std::max(windowStart + options.window - now, 0.0),
                        [weak = weak_from_this()] {
                            // Once the OutsideLog is destroyed the weak pointer no longer locks
                            // and a late callback does nothing.
                            if (auto self = weak.lock()) self->timerFired();
                        });
    }

    void timerFired() {
        std::vector<Line> out;
        {
            std::lock_guard lock(mutex);
            timerArmed = false;
            const double now = detail::LogCore::instance().monotonicNow();
            if (!open) return;
            // The timer may belong to an earlier window that a line has already closed. If that
            // line opened a new window at 60 s, a callback at 60 s finds it unfinished and arms
            // again for 120 s.
            if (now + kClockSlack >= windowStart + options.window)
                closeLocked(now, out);
            else
                armLocked(now);
        }
        write(out);
    }

    void write(const std::vector<Line>& lines) {
        for (const auto& line : lines) logger->log(line.level, std::string_view(line.text));
    }

    const std::shared_ptr<LoggerLike> logger;
    const OutsideLogOptions options;
    // Guards kinds, windowStart, open and timerArmed; logger and options are const and read
    // without it.
    std::mutex mutex;
    std::map<std::string, Kind, std::less<>> kinds;
    double windowStart = 0.0;
    bool open = false;
    bool timerArmed = false;
};

OutsideLog::OutsideLog(std::shared_ptr<LoggerLike> logger, OutsideLogOptions options)
    : impl_(std::make_shared<Impl>(std::move(logger), options)) {}

// The aliasing constructor with an empty owner gives a pointer to logger without ownership, so it
// is never deleted from here.
OutsideLog::OutsideLog(LoggerLike& logger, OutsideLogOptions options)
    : OutsideLog(std::shared_ptr<LoggerLike>(std::shared_ptr<LoggerLike>(), &logger), options) {}

// Summarises even a window that is still running, since nobody else could report its held lines
// afterwards.
OutsideLog::~OutsideLog() {
    std::vector<Line> out;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->open) impl_->closeLocked(detail::LogCore::instance().monotonicNow(), out);
    }
    impl_->write(out);
}

bool OutsideLog::log(LogLevel level, std::string_view kind, std::string_view peer,
                     std::string_view text) {
    // A disabled level returns before any counting, so such lines use up no quota and appear in no
    // summary.
    if (!impl_->logger || !impl_->logger->isEnabledFor(level)) return false;
    Impl& impl = *impl_;
    const OutsideLogOptions& options = impl.options;
    std::vector<Line> out;
    bool write = false;
    {
        std::lock_guard lock(impl.mutex);
        const double now = detail::LogCore::instance().monotonicNow();
        // The old window is closed before this line is counted, so the line falls under the fresh
        // quotas of the new one.
        if (impl.open && now + kClockSlack >= impl.windowStart + options.window)
            impl.closeLocked(now, out);
        if (!impl.open) {
            impl.open = true;
            // Windows do not follow a fixed grid: one starts with the first line that arrives when
            // none is open.
            impl.windowStart = now;
        }
        auto kindIt = impl.kinds.find(kind);
        if (kindIt == impl.kinds.end())
            kindIt = impl.kinds.emplace(std::string(kind), Impl::Kind{}).first;
        Impl::Kind& counts = kindIt->second;
        counts.level = level;
        auto peerIt = counts.peers.find(peer);
        // A full table takes no further peers. With the default of 32, the lines of a 33rd peer
        // are held until the window closes.
        if (peerIt == counts.peers.end() && counts.peers.size() < options.peers)
            peerIt = counts.peers.emplace(bounded(peer, kMaxPeerBytes), Impl::Peer{}).first;
        // Both quotas apply to this kind alone. With the default of 5 lines per peer, a peer's
        // sixth line is held even if the kind has room left.
        if (peerIt != counts.peers.end() && peerIt->second.written < options.linesPerPeer &&
            counts.written < options.linesPerWindow) {
            ++peerIt->second.written;
            ++counts.written;
            write = true;
        } else {
            if (peerIt != counts.peers.end())
                ++peerIt->second.held;
            else
                ++counts.heldOthers;
            // Only a held line needs the timer, because a window without held lines has no summary
            // to write.
            impl.armLocked(now);
        }
    }
    // Summaries of the closed window go out before the new line, and also when the new line itself
    // is held.
    impl.write(out);
    if (!write) return false;
    if (text.size() <= options.maxTextBytes) {
        impl.logger->log(level, text);
    } else {
        const std::string cut = bounded(text, options.maxTextBytes);
        impl.logger->log(level, std::string_view(cut));
    }
    return true;
}

// Takes the same path as the timer, so a window that has not ended keeps its counts and stays
// open.
void OutsideLog::flush() {
    impl_->timerFired();
}

std::string OutsideLog::bounded(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    const std::string marker = "... (" + groupedCount(text.size()) + " bytes)";
    // For 600 bytes and a bound of 512 the marker "... (600 bytes)" takes 15, so 497 are kept. The
    // loop then steps back while the first dropped byte is a UTF-8 continuation byte, so that no
    // sequence is split.
    std::size_t keep = maxBytes > marker.size() ? maxBytes - marker.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    std::string out;
    out.reserve(keep + marker.size());
    out.append(text.substr(0, keep));
    out += marker;
    return out;
}

// A newline becomes \x0a and a backslash \x5c. Escaping can make the text up to four times as
// long, so a bound applied beforehand limits the input and not the result.
std::string OutsideLog::escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

std::shared_ptr<Logger> outsideLogger(std::string_view ownerName) {
    // An owner "CPC" gives "CPC.Outside"; an empty owner name gives "Outside" without a leading
    // dot.
    std::string name =
        ownerName.empty() ? std::string("Outside") : std::string(ownerName) + ".Outside";
    detail::LogCore::instance().assignOutsideFile(name);
    return getLogger(name);
}

std::shared_ptr<Logger> outsideLogger(const Logger& owner) {
    return outsideLogger(owner.name());
}

std::string groupedCount(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234567
        // before index 1 (six left) and index 4 (three left). The check on i keeps 100000 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace framework
