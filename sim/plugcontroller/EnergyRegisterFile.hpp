#pragma once
// A simulated plug's energy register kept in a file across restarts of its process: one decimal
// number of Wh, read once at the start and overwritten in place whenever a new total is about to
// go out, so the register a restarted process continues never goes back. An empty path keeps
// nothing.

#include <cstddef>
#include <filesystem>
#include <utility>

namespace sim {

class EnergyRegisterFile {
  public:
    explicit EnergyRegisterFile(std::filesystem::path path = {}) : path_(std::move(path)) {}
    ~EnergyRegisterFile();
    EnergyRegisterFile(EnergyRegisterFile&& other) noexcept;
    EnergyRegisterFile& operator=(EnergyRegisterFile&& other) noexcept;
    EnergyRegisterFile(const EnergyRegisterFile&) = delete;
    EnergyRegisterFile& operator=(const EnergyRegisterFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The kept total, at least `fallback`; `fallback` without a path or without a readable,
    // non-negative number in the file. It counts as saved.
    double total(double fallback);
    // Writes `total` when it differs from the one saved last (nothing without a path). A total
    // that could not be written is tried again on the next call.
    void save(double total);

  private:
    // Bytes of the file: the total, padded, and a line end.
    static constexpr std::size_t RECORD_SIZE = 32;

    std::filesystem::path path_;
    int fd_ = -1;  // open once written
    double saved_ = 0.0;
};

}  // namespace sim
