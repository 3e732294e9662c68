#include "framework/logging/DataLogger.hpp"

#include "framework/logging/detail/LogCore.hpp"
#include "framework/logging/detail/LogTime.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

namespace framework {
namespace {

// Virtual time adds up in floating point: a deadline met within a microsecond is met.
constexpr double kTimeSlack = 1e-6;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::filesystem::path backupPath(const std::filesystem::path& file, std::size_t index) {
    std::filesystem::path result = file.parent_path();
    result /= fmt::format("{}.{}{}", file.stem().string(), index, file.extension().string());
    return result;
}

}  // namespace

struct DataLogger::Impl {
    mutable std::mutex mutex;
    std::filesystem::path path;
    LogClock clock;
    DataLoggerOptions options;
    std::string header;

    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t fileSize = 0;
    bool failureReported = false;

    bool buffering = false;
    std::string held;
    std::size_t heldCount = 0;
    double oldestHeld = 0.0;

    double now() const { return clock.monotonic ? clock.monotonic() : detail::steadySeconds(); }
    std::chrono::system_clock::time_point wallNow() const {
        return clock.wall ? clock.wall() : std::chrono::system_clock::now();
    }

    void reportFailure(const std::string& what) {
        if (failureReported) return;
        failureReported = true;
        std::fprintf(stderr, "data log %s: %s\n", path.c_str(), what.c_str());
    }

    void closeFile() { file.reset(); }

    // Shifts X.csv -> X.1.csv -> X.2.csv ...; the oldest beyond the backup count goes.
    void rotateFiles() {
        closeFile();
        std::error_code ec;
        if (options.backupFiles == 0) {
            std::filesystem::remove(path, ec);
            return;
        }
        std::filesystem::remove(backupPath(path, options.backupFiles), ec);
        for (std::size_t index = options.backupFiles; index > 1; --index) {
            std::filesystem::rename(backupPath(path, index - 1), backupPath(path, index), ec);
        }
        std::filesystem::rename(path, backupPath(path, 1), ec);
        if (ec) reportFailure("cannot rotate: " + ec.message());
    }

    // True when the file at `path` begins with exactly the header line(s).
    bool startsWithHeader() const {
        std::ifstream in(path, std::ios::binary);
        std::string top(header.size() + 1, '\0');
        in.read(top.data(), static_cast<std::streamsize>(top.size()));
        return in.gcount() == static_cast<std::streamsize>(top.size()) &&
               top.compare(0, header.size(), header) == 0 && top.back() == '\n';
    }

    bool ensureOpen() {
        if (file) return true;
        if (path.empty()) return false;
        std::error_code ec;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        const auto existing = std::filesystem::file_size(path, ec);
        const bool hasContent = !ec && existing > 0;
        bool writeHeader = !header.empty();
        if (hasContent && !header.empty()) {
            if (startsWithHeader()) {
                writeHeader = false;
            } else {
                rotateFiles();
            }
        }
        detail::prepareLogFile(path.string());
        file.reset(std::fopen(path.c_str(), "ab"));
        if (!file) {
            reportFailure(std::string("cannot open: ") + std::strerror(errno));
            return false;
        }
        failureReported = false;
        std::fseek(file.get(), 0, SEEK_END);
        const long end = std::ftell(file.get());
        fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        if (writeHeader) {
            const std::string line = header + '\n';
            std::fwrite(line.data(), 1, line.size(), file.get());
            fileSize += line.size();
        }
        return true;
    }

    void writeOut(std::string_view data) {
        if (data.empty() || !ensureOpen()) return;
        const std::uint64_t headerBytes = header.empty() ? 0 : header.size() + 1;
        if (fileSize > headerBytes && fileSize + data.size() > options.maxFileBytes) {
            rotateFiles();
            if (!ensureOpen()) return;
        }
        const std::size_t written = std::fwrite(data.data(), 1, data.size(), file.get());
        std::fflush(file.get());
        fileSize += written;
        if (written != data.size()) {
            reportFailure(std::string("write failed: ") + std::strerror(errno));
            closeFile();
        }
    }

    void writeHeld() {
        if (heldCount == 0) return;
        writeOut(held);
        held.clear();
        heldCount = 0;
        if (held.capacity() > options.maxHeldBytes * 2) held.shrink_to_fit();
    }

    bool holdDue(double at) const {
        return heldCount > 0 && at - oldestHeld + kTimeSlack >= options.maxHoldSeconds;
    }

    void appendLine(std::string& out, std::string_view text) const {
        detail::appendWallTime(out, wallNow(), ';');
        out += ';';
        fmt::format_to(std::back_inserter(out), "{:.3f}", now());
        out += ';';
        const std::size_t start = out.size();
        out += text;
        for (std::size_t i = start; i < out.size(); ++i) {
            if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
        }
        out += '\n';
    }
};

DataLogger::DataLogger(std::filesystem::path file, LogClock clock, DataLoggerOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->path = std::move(file);
    impl_->clock = std::move(clock);
    impl_->options = options;
}

DataLogger::~DataLogger() {
    std::lock_guard lock(impl_->mutex);
    impl_->writeHeld();
}

void DataLogger::setHeader(std::string_view header) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->header == header) return;
    impl_->writeHeld();
    impl_->header.assign(header);
    // The next line checks the file's top against the new header.
    impl_->closeFile();
}

std::string DataLogger::header() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->header;
}

void DataLogger::write(std::string_view text) {
    std::function<void(double, std::function<void()>)> schedule;
    double delay = 0.0;
    {
        std::lock_guard lock(impl_->mutex);
        Impl& d = *impl_;
        if (!d.buffering) {
            std::string line;
            line.reserve(text.size() + 40);
            d.appendLine(line, text);
            d.writeOut(line);
            return;
        }
        const double at = d.now();
        d.appendLine(d.held, text);
        if (++d.heldCount == 1) {
            d.oldestHeld = at;
            if (d.clock.callLater) {
                schedule = d.clock.callLater;
                delay = d.options.maxHoldSeconds;
            }
        }
        if (d.heldCount >= d.options.maxHeldLines || d.held.size() >= d.options.maxHeldBytes ||
            d.holdDue(at)) {
            d.writeHeld();
        }
    }
    if (schedule) {
        // Outside the lock: the scheduler is the caller's and may do anything.
        std::weak_ptr<Impl> weak = impl_;
        schedule(delay, [weak] {
            if (auto impl = weak.lock()) {
                std::lock_guard lock(impl->mutex);
                if (impl->holdDue(impl->now())) impl->writeHeld();
            }
        });
    }
}

bool DataLogger::isBuffering() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->buffering;
}

void DataLogger::startBuffering() {
    std::lock_guard lock(impl_->mutex);
    impl_->buffering = true;
}

void DataLogger::stopBuffering() {
    std::lock_guard lock(impl_->mutex);
    impl_->buffering = false;
    impl_->writeHeld();
}

void DataLogger::interruptBuffering() { stopBuffering(); }

void DataLogger::flush() {
    std::lock_guard lock(impl_->mutex);
    impl_->writeHeld();
}

void DataLogger::tick() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->holdDue(impl_->now())) impl_->writeHeld();
}

std::size_t DataLogger::heldLines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heldCount;
}

std::filesystem::path DataLogger::file() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->path;
}

void DataLogger::reconfigure(std::filesystem::path file, LogClock clock,
                             DataLoggerOptions options) {
    std::lock_guard lock(impl_->mutex);
    impl_->writeHeld();
    impl_->closeFile();
    impl_->path = std::move(file);
    impl_->clock = std::move(clock);
    impl_->options = options;
    impl_->failureReported = false;
}

}  // namespace framework
