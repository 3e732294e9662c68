#pragma once
// GPIO lines on the Linux GPIO character devices (<dir>/gpiochipN, uAPI v2). Board line n is
// found by counting the lines of gpiochip0, gpiochip1, ... in that order. A line that was set
// stays requested (and so driven) until this object goes; a line that is only read is requested
// as it is and released at once. No chip, or too few lines: GpioStatus::Absent.

#include "hal/gpio/GpioLines.hpp"

#include <map>
#include <string>
#include <utility>

namespace hal {

class LinuxGpioLines final : public GpioLines {
  public:
    explicit LinuxGpioLines(std::string deviceDir = "/dev", std::string consumer = "charger");
    ~LinuxGpioLines() override;
    LinuxGpioLines(const LinuxGpioLines&) = delete;
    LinuxGpioLines& operator=(const LinuxGpioLines&) = delete;

    GpioResult get(int line) override;
    GpioResult set(int line, bool value) override;

  private:
    struct Location {
        std::string chip;
        unsigned offset = 0;
    };
    // The chip and offset of a board line, or the reason there is none.
    std::pair<std::optional<Location>, GpioResult> locate(int line) const;

    std::string dir_;
    std::string consumer_;
    // Board line -> file descriptor of its output request.
    std::map<int, int> outputs_;
};

}  // namespace hal
