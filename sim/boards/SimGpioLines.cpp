/*
 * Keeps levels and set counts in maps that hold just the lines driven so far, under one mutex.
 * While the lines are absent get and set fail, but both maps stay as they were.
 */
#include "sim/boards/SimGpioLines.hpp"

namespace sim {

namespace {
hal::GpioResult absentLine(int line) {
    return {hal::GpioStatus::Absent, false, "GPIO line " + std::to_string(line) + " is absent"};
}
}  // namespace

hal::GpioResult SimGpioLines::get(int line) {
    std::lock_guard lock(mutex_);
    if (absent_ || line < 0 || line >= lines_) return absentLine(line);
    auto it = levels_.find(line);
    return {hal::GpioStatus::Ok, it != levels_.end() && it->second, {}};
}

hal::GpioResult SimGpioLines::set(int line, bool value) {
    std::lock_guard lock(mutex_);
    if (absent_ || line < 0 || line >= lines_) return absentLine(line);
    levels_[line] = value;
    // Counts a repeat of the same value too; a refused set doesn't get here.
    ++sets_[line];
    return {hal::GpioStatus::Ok, value, {}};
}

void SimGpioLines::setAbsent(bool absent) {
    std::lock_guard lock(mutex_);
    absent_ = absent;
}

// Ignores absence and range: a line driven high still gives true here while get reports it absent.
bool SimGpioLines::level(int line) const {
    std::lock_guard lock(mutex_);
    auto it = levels_.find(line);
    return it != levels_.end() && it->second;
}

int SimGpioLines::setCount(int line) const {
    std::lock_guard lock(mutex_);
    auto it = sets_.find(line);
    return it == sets_.end() ? 0 : it->second;
}

}  // namespace sim
