/*
 * Reads and drives board lines through the Linux GPIO character device, version 2 requests. locate
 * turns a board number into a chip and offset; get then borrows the line for one reading, while
 * set keeps the request's descriptor in outputs_. Later calls for that line go straight to the
 * kept descriptor, which the destructor closes.
 */
#include "hal/gpio/LinuxGpioLines.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace hal {

namespace {

// Owns one descriptor and closes it on scope exit; a negative value means none. Copying is barred
// because two owners would close the same number twice.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
    int fd;
};

// Call directly after the failing system call, while errno still holds its reason.
GpioResult failure(const std::string& what) {
    return {GpioStatus::Error, false, what + ": " + std::strerror(errno)};
}

}  // namespace

LinuxGpioLines::LinuxGpioLines(std::string deviceDir, std::string consumer)
    : dir_(std::move(deviceDir)), consumer_(std::move(consumer)) {}

LinuxGpioLines::~LinuxGpioLines() {
    for (const auto& [line, fd] : outputs_) ::close(fd);
}

std::pair<std::optional<LinuxGpioLines::Location>, GpioResult> LinuxGpioLines::locate(int line) const {
    // Refused first, since the unsigned cast below would turn a negative number into a huge one.
    if (line < 0) return {std::nullopt, {GpioStatus::Error, false, "negative GPIO line"}};
    unsigned first = 0;
    for (int index = 0;; ++index) {
        const std::string chip = dir_ + "/gpiochip" + std::to_string(index);
        Fd fd(::open(chip.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.fd < 0) {
            // The first missing chip number ends the walk, so a gap in the numbering hides later
            // chips.
            if (errno == ENOENT)
                return {std::nullopt,
                        {GpioStatus::Absent, false, "GPIO line " + std::to_string(line) + " is absent"}};
            return {std::nullopt, failure(chip)};
        }
        gpiochip_info info{};
        if (::ioctl(fd.fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) return {std::nullopt, failure(chip)};
        if (static_cast<unsigned>(line) < first + info.lines)
            return {Location{chip, static_cast<unsigned>(line) - first}, {}};
        first += info.lines;
    }
}

GpioResult LinuxGpioLines::get(int line) {
    auto held = outputs_.find(line);
    Fd request(-1);
    int fd = -1;
    // A line this object drives is read through its kept request, because the kernel refuses a
    // second request for a line in use. request stays at -1 then, so the kept descriptor is not
    // closed on return.
    if (held != outputs_.end()) {
        fd = held->second;
    } else {
        auto [location, result] = locate(line);
        if (!location) return result;
        Fd chip(::open(location->chip.c_str(), O_RDONLY | O_CLOEXEC));
        if (chip.fd < 0) return failure(location->chip);
        gpio_v2_line_request req{};
        req.offsets[0] = location->offset;
        req.num_lines = 1;
        std::strncpy(req.consumer, consumer_.c_str(), sizeof(req.consumer) - 1);
        // No direction flag: the line is taken as it is.
        if (::ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) return failure(location->chip);
        request.fd = req.fd;
        fd = req.fd;
    }
    gpio_v2_line_values values{};
    // Bits count lines within the request, not offsets on the chip; the single line is bit 0.
    values.mask = 1;
    if (::ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) return failure("GPIO line " + std::to_string(line));
    return {GpioStatus::Ok, (values.bits & 1) != 0, {}};
}

GpioResult LinuxGpioLines::set(int line, bool value) {
    auto held = outputs_.find(line);
    if (held != outputs_.end()) {
        gpio_v2_line_values values{};
        values.mask = 1;
        values.bits = value ? 1 : 0;
        if (::ioctl(held->second, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0)
            return failure("GPIO line " + std::to_string(line));
        return {GpioStatus::Ok, value, {}};
    }
    auto [location, result] = locate(line);
    if (!location) return result;
    Fd chip(::open(location->chip.c_str(), O_RDONLY | O_CLOEXEC));
    if (chip.fd < 0) return failure(location->chip);
    gpio_v2_line_request req{};
    req.offsets[0] = location->offset;
    req.num_lines = 1;
    std::strncpy(req.consumer, consumer_.c_str(), sizeof(req.consumer) - 1);
    req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    // The level is part of the request, so the line becomes an output already at the wanted value.
    req.config.attrs[0].attr.values = value ? 1 : 0;
    req.config.attrs[0].mask = 1;
    if (::ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &req) < 0) return failure(location->chip);
    // Kept open beyond this call, because closing it would release the line; the chip's own
    // descriptor is no longer needed.
    outputs_[line] = req.fd;
    return {GpioStatus::Ok, value, {}};
}

}  // namespace hal
