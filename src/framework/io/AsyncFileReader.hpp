#pragma once
// Reads small files (sysfs attributes, /proc entries) for coroutines on the process loop
// without blocking it. Every read opens the file, reads it whole and closes it: nothing is kept
// open or cached, so each read shows what the kernel answers at that moment.
//
//   framework::AsyncFileReader reader;                       // reads on the worker pool
//   std::string text = co_await reader.readAll(path);        // throws std::system_error
//
// `Offload::Inline` reads on the loop itself, for simulated trees in tests on virtual time.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace framework {

class AsyncFileReader {
public:
    enum class Offload { WorkerPool, Inline };

    // Longest content read; a longer file is refused (sysfs attributes hold one page).
    static constexpr std::size_t MAX_FILE_SIZE = 1024 * 1024;

    explicit AsyncFileReader(Offload offload = Offload::WorkerPool) : offload_(offload) {}

    Offload offload() const { return offload_; }

    // The whole content of `path`, read as bytes. Throws std::system_error with the operating
    // system's error when the file cannot be opened or read, and std::length_error when it is
    // longer than MAX_FILE_SIZE.
    boost::asio::awaitable<std::string> readAll(std::filesystem::path path) const;

    // The same read, blocking the caller.
    static std::string readAllNow(const std::filesystem::path& path);

private:
    Offload offload_;
};

}  // namespace framework
