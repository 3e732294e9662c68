#pragma once
// One ordered list of what the fakes were asked to do, so tests can check the order across them.

#include <algorithm>
#include <string>
#include <vector>

namespace cpctest {

struct EventLog {
    std::vector<std::string> events;

    void add(std::string event) { events.push_back(std::move(event)); }
    // Position of the first event equal to `event`, or -1.
    int indexOf(const std::string& event) const {
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    bool has(const std::string& event) const { return indexOf(event) >= 0; }
    // Events starting with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    void clear() { events.clear(); }
};

}  // namespace cpctest
