#pragma once
// Simulated GPIO lines 0..lines-1 (all low at start); the whole set can be made absent.
// Counts the set operations per line, so tests see what was driven.

#include "hal/gpio/GpioLines.hpp"

#include <map>
#include <mutex>

namespace sim {

class SimGpioLines final : public hal::GpioLines {
  public:
    explicit SimGpioLines(int lines = 128) : lines_(lines) {}

    hal::GpioResult get(int line) override;
    hal::GpioResult set(int line, bool value) override;

    void setAbsent(bool absent);
    bool level(int line) const;
    int setCount(int line) const;

  private:
    mutable std::mutex mutex_;
    int lines_;
    bool absent_ = false;
    std::map<int, bool> levels_;
    std::map<int, int> sets_;
};

}  // namespace sim
