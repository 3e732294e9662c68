#include "sim/plugcontroller/EnergyRegisterFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <utility>

namespace sim {

EnergyRegisterFile::~EnergyRegisterFile() {
    if (fd_ >= 0) ::close(fd_);
}

EnergyRegisterFile::EnergyRegisterFile(EnergyRegisterFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

EnergyRegisterFile& EnergyRegisterFile::operator=(EnergyRegisterFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        saved_ = other.saved_;
    }
    return *this;
}

double EnergyRegisterFile::total(double fallback) {
    saved_ = fallback;
    if (path_.empty()) return saved_;
    std::ifstream in(path_);
    double kept = 0.0;
    if (in >> kept && std::isfinite(kept) && kept >= 0.0) saved_ = std::max(kept, fallback);
    return saved_;
}

void EnergyRegisterFile::save(double total) {
    if (path_.empty() || total == saved_) return;
    if (fd_ < 0) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
    }
    // One fixed-width record overwritten in place by one write: no truncation or rename that
    // would make the file system flush on the loop, and a reader never sees half a number.
    // Every digit: the total read back is the one that went out.
    char record[RECORD_SIZE + 1];
    const int n =
        std::snprintf(record, sizeof(record), "%-*.*g\n", static_cast<int>(RECORD_SIZE - 1),
                      std::numeric_limits<double>::max_digits10, total);
    if (n != static_cast<int>(RECORD_SIZE)) return;
    if (::pwrite(fd_, record, RECORD_SIZE, 0) == static_cast<ssize_t>(RECORD_SIZE)) saved_ = total;
}

}  // namespace sim
