/*
 * Turns lines from a serial device into card scans, using one coroutine on the event loop.
 * ambrelReady starts readLoop, which opens the device, reads up to each newline, passes the line
 * through cardIdOf and reports a valid id to the controller while scanning is on. The object and
 * the coroutine share only State, through a shared_ptr, so the coroutine can finish after the
 * object is gone. State has no lock, so the methods must run on the loop's thread.
 */
#include "processes/RFIDSerialReader.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace processes {

namespace asio = boost::asio;

struct RFIDSerialReader::State {
    explicit State(framework::Loop& loop) : descriptor(loop.io()), buffer(MAX_LINE) {}
    asio::posix::stream_descriptor descriptor;
    // The size limit makes a read without a newline fail once 128 bytes are held, instead of
    // growing without bound.
    asio::streambuf buffer;
    // Not owned; the controller must stay alive while this reader can report cards.
    domain::CPCInterface* cpc = nullptr;
    bool scanning = false;
    // Set at the first ambrelReady and not cleared, so one reader has at most one read loop.
    bool running = false;
    bool closed = false;
};

namespace {

// Opens the device for reading, raw when it is a terminal; -1 with errno set otherwise.
int openDevice(const std::filesystem::path& path) {
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, O_NONBLOCK keeps
    // open and later reads from blocking the loop, and O_CLOEXEC keeps the descriptor out of
    // executed programs.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // A pipe, for example, has no line settings and is used as it is. Raw mode also stops the
    // translation of '\r' to '\n', so a line ends only at a real '\n'.
    if (::isatty(fd)) {
        termios tio{};
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::cfsetispeed(&tio, B9600);
            ::cfsetospeed(&tio, B9600);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    return fd;
}

asio::awaitable<void> readLoop(std::shared_ptr<RFIDSerialReader::State> state, std::shared_ptr<framework::Logger> logger,
                               framework::Loop& loop, std::filesystem::path path, std::string device, std::string model);

}  // namespace

RFIDSerialReader::RFIDSerialReader(std::shared_ptr<framework::Logger> logger, framework::Loop& reactor,
                                   std::string device, std::string model)
    : logger_(std::move(logger)), reactor_(reactor), device_(std::move(device)), model_(std::move(model)),
      state_(std::make_shared<State>(reactor)) {}

// Closing cancels a pending read; the loop then resumes, sees closed and returns. A loop that is
// sleeping notices it when the retry wait ends, so the Loop itself must live until then.
RFIDSerialReader::~RFIDSerialReader() {
    state_->closed = true;
    boost::system::error_code ec;
    state_->descriptor.close(ec);
}

std::string RFIDSerialReader::toString() const { return "RFIDSerialReader(" + model_ + ", " + device_ + ")"; }

// A repeated call only swaps the controller. The loop gets copies and the shared state, not this
// object.
void RFIDSerialReader::ambrelReady(domain::CPCInterface& cpc) {
    state_->cpc = &cpc;
    if (state_->running) return;
    state_->running = true;
    asio::co_spawn(reactor_.executor(),
                   readLoop(state_, logger_, reactor_, framework::Paths::resolve(device_), device_, model_),
                   asio::detached);
}

// Reading goes on while scanning is off, so a card presented then is consumed and not reported
// later.
void RFIDSerialReader::startScanning() { state_->scanning = true; }
void RFIDSerialReader::stopScanning() { state_->scanning = false; }

// Trims whitespace at both ends, then checks length and digits: " 04a1b2\r\n" gives "04A1B2",
// while "4" is too short and "04 a1" fails on its inner space. The unsigned char casts matter
// because the ctype functions are undefined for negative values.
std::string RFIDSerialReader::cardIdOf(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.size() < 2 || line.size() > 32) return {};
    std::string id;
    for (const char c : line) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        id.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return id;
}

namespace {

asio::awaitable<void> readLoop(std::shared_ptr<RFIDSerialReader::State> state, std::shared_ptr<framework::Logger> logger,
                               framework::Loop& loop, std::filesystem::path path, std::string device, std::string model) {
    bool warned = false;
    while (!state->closed) {
        if (!state->descriptor.is_open()) {
            const int fd = openDevice(path);
            if (fd < 0) {
                if (!warned) logger->warning("Token reader %s: %s not available (%s); trying again", model, device, std::strerror(errno));
                warned = true;
                auto wait = loop.sleep(RFIDSerialReader::RETRY_INTERVAL);
                co_await std::move(wait);
                continue;
            }
            boost::system::error_code ec;
            // On success the descriptor owns fd; on failure it is still ours and has to be closed
            // here.
            state->descriptor.assign(fd, ec);
            if (ec) {
                ::close(fd);
                co_return;
            }
            warned = false;
            logger->info("Token reader %s reading %s", model, device);
        }
        boost::system::error_code ec;
        const std::size_t n =
            co_await asio::async_read_until(state->descriptor, state->buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
        // Must precede the error checks, or the destructor's close would be logged as a lost
        // device and retried.
        if (state->closed) co_return;
        // Without emptying the full buffer the next read would fail at once with the same error.
        // The device stays open.
        if (ec == asio::error::not_found) {
            // A line beyond MAX_LINE: drop what is buffered.
            state->buffer.consume(state->buffer.size());
            logger->warning("Token reader %s: line too long, dropped", model);
            continue;
        }
        // End of file lands here too. Closing makes the next pass reopen the device, and emptying
        // the buffer keeps half a line from joining the bytes read after that.
        if (ec) {
            logger->warning("Token reader %s: %s lost (%s); trying again", model, device, ec.message());
            boost::system::error_code ignored;
            state->descriptor.close(ignored);
            state->buffer.consume(state->buffer.size());
            auto wait = loop.sleep(RFIDSerialReader::RETRY_INTERVAL);
            co_await std::move(wait);
            continue;
        }
        // The buffer may already hold part of the next line, so only the n bytes through '\n' are
        // copied and consumed.
        std::string line(asio::buffers_begin(state->buffer.data()), asio::buffers_begin(state->buffer.data()) + static_cast<std::ptrdiff_t>(n));
        state->buffer.consume(n);
        const std::string id = RFIDSerialReader::cardIdOf(line);
        if (id.empty()) {
            // Blank lines, such as a lone "\r\n", are skipped without a warning.
            if (line.find_first_not_of(" \t\r\n") != std::string::npos) logger->warning("Token reader %s: no card id in a line, dropped", model);
            continue;
        }
        if (state->scanning && state->cpc) state->cpc->onCardScanned(id, 0);
    }
}

}  // namespace

}  // namespace processes
