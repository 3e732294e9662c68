#include "framework/io/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace framework {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

void syncDirectoryOf(const std::filesystem::path& path) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

}  // namespace

void renameDurable(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail("cannot flush", from);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename to " + to.string(), from);
    syncDirectoryOf(to);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string name = ".";
    name.append(path.filename().string()).append(".tmp-XXXXXX");
    std::string tmpl = (dir / name).string();
    // mkstemp creates the file 0600: a secret is never readable by others, not even briefly.
    int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (raw < 0) fail("cannot create a temporary file for", path);
    Fd fd(raw);
    const std::filesystem::path tmp(tmpl);
    auto cleanup = [&] {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
    };
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            cleanup();
            errno = e;
            fail("cannot write", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        int e = errno;
        cleanup();
        errno = e;
        fail("cannot flush", path);
    }
    if (::close(fd.release()) != 0) {
        int e = errno;
        cleanup();
        errno = e;
        fail("cannot close", path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        cleanup();
        errno = e;
        fail("cannot replace", path);
    }
    syncDirectoryOf(path);
}

bool restrictToOwner(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if ((st.st_mode & 077) == 0) return true;
    return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

namespace {
void appendFile(const std::filesystem::path& path, std::string_view data, bool flush, mode_t mode) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
    if (fd.get() < 0) fail("cannot open", path);
    // A file created wider before (an older version, another umask) loses the group and other
    // rights `mode` does not give.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 077 & ~mode) != 0 &&
        ::fchmod(fd.get(), st.st_mode & 07777 & ~(077 & ~mode)) != 0)
        fail("cannot restrict", path);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot append to", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushes the file's data, also what earlier buffered appends left in the page cache.
    if (flush && ::fdatasync(fd.get()) != 0) fail("cannot flush", path);
    if (::close(fd.release()) != 0) fail("cannot close", path);
}
}  // namespace

void appendFileDurable(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    appendFile(path, data, true, mode);
}

void appendFileBuffered(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    appendFile(path, data, false, mode);
}

void truncateFileBuffered(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return;
        fail("cannot empty", path);
    }
    if (::close(fd.release()) != 0) fail("cannot close", path);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot open", path);
    }
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::filesystem::path keepAside(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    for (int n = 1;; ++n) {
        std::filesystem::path target = path;
        target += ".corrupt-" + std::to_string(n);
        if (std::filesystem::exists(target, ec)) continue;
        std::filesystem::rename(path, target);
        return target;
    }
}

}  // namespace framework
