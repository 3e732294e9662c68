#pragma once
// The board's GPIO lines, numbered across the board's GPIO chips (line n of the board is the
// n-th line when the chips are taken in order). Reading never changes a line's direction;
// setting makes the line an output and keeps it driven while this object lives.

#include <optional>
#include <stdexcept>
#include <string>

namespace hal {

enum class GpioStatus { Ok, Absent, Error };

struct GpioResult {
    GpioStatus status = GpioStatus::Ok;
    bool value = false;
    std::string error = {};

    bool ok() const { return status == GpioStatus::Ok; }
};

class GpioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class GpioLines {
  public:
    virtual ~GpioLines() = default;
    virtual GpioResult get(int line) = 0;
    virtual GpioResult set(int line, bool value) = 0;
};

}  // namespace hal
