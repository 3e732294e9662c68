#include "framework/io/AsyncFileReader.hpp"

#include "framework/async/WorkerPool.hpp"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace framework {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void throwErrno(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace

std::string AsyncFileReader::readAllNow(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(path);
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(path);
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > MAX_FILE_SIZE)
            throw std::length_error(path.string() + " is longer than " +
                                    std::to_string(MAX_FILE_SIZE) + " bytes");
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

boost::asio::awaitable<std::string> AsyncFileReader::readAll(std::filesystem::path path) const {
    if (offload_ == Offload::Inline) co_return readAllNow(path);
    std::function<std::string()> work = [path = std::move(path)] { return readAllNow(path); };
    auto read = WorkerPool::shared().run<std::string>(std::move(work));
    co_return co_await std::move(read);
}

}  // namespace framework
