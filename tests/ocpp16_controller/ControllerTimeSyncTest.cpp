// The time synchronisation link against a Unix-socket listener of the test's own: the exact
// bytes, one message per connection in order, and a missing service.

#include "tests/ocpp16_controller/ControllerFixture.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// Accepts connections one after the other and keeps what each carried until its close.
class Listener {
  public:
    // The constructor returns with the socket bound and listening, or throws. A client may
    // therefore connect right away: the backlog of 8 holds its connection until the thread gets
    // round to accepting it.
    explicit Listener(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short, so sun_path stays
        // terminated. The field holds roughly a hundred bytes, which is why the fixture keeps its
        // root directory short.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("listener: " + std::string(std::strerror(errno)));
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close, so serve() cannot poll or accept on a descriptor that is
    // already gone.
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // Returns a copy made under the lock, because the serving thread may append while the test
    // compares.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    void serve() {
        while (!stop_) {
            // The poll gives up after 20 ms, so stop_ is looked at regularly even when nobody
            // connects. A blocking accept would hang the join in the destructor.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string data;
            char buffer[512];
            // A stream socket keeps no message borders, so the peer's close marks the end and a
            // text split over several reads is joined again.
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof(buffer));
                if (n <= 0) break;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(client);
            // The message is added after its connection has closed, so a text that is still
            // arriving does not show up in messages().
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(data));
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::thread thread_;
};

class TimeSync : public ControllerFixture {
  protected:
    // The members initialise in declaration order: the name with the process id, the cleanup, then
    // the root. The comma expression first deletes what an earlier process with the same id left
    // there and then yields the path.
    TimeSync()
        : shortDir("/tmp/ts-" + std::to_string(::getpid())),
          shortCleanup{shortDir},
          shortRoot((std::filesystem::remove_all(shortDir), shortDir)) {
        set("OCPP/ConfigurationParameters/EnableTimeSync", true);
    }
    ~TimeSync() override {
        // The error_code overload reports a failure without throwing, as an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(shortDir, ec);
    }
    std::filesystem::path socketPath() const {
        return framework::Paths::resolve(OcppController::TIME_SYNC_SERVER_PATH);
    }
    // Runs the coroutine as a task on the test's loop. True means that it finished within the
    // limit, not that anything was delivered.
    bool spawned(boost::asio::awaitable<void> body) {
        auto task = framework::Task::create(loop, std::move(body), "test");
        return loop.waitForIo([&] { return task->done(); }, 10.0);
    }

    std::filesystem::path shortDir;
    RemovedAtEnd shortCleanup;
    framework::Paths::ScopedRoot shortRoot;
};

TEST_F(TimeSync, IntervalMessageByteForByte) {
    Listener listener(socketPath());
    build();
    ASSERT_TRUE(spawned(controller->sendHeartbeatIntervalToServer(300)));
    // A finished task is not enough here: the listener's thread records the text a little later,
    // after it has seen the close.
    ASSERT_TRUE(loop.waitForIo([&] { return listener.messages().size() == 1; }, 10.0));
    EXPECT_EQ(listener.messages()[0], R"({"src": "OCPP", "interval": 300})");
    EXPECT_TRUE(lines->contains("Sending heartbeat interval 300 to 'TimeSync.service'"));
}

TEST_F(TimeSync, TwoTimestampsOnTwoConnectionsInOrder) {
    Listener listener(socketPath());
    build();
    // Nothing is awaited between the two calls, so the order has to come from the controller.
    // 10:00:00Z is epoch 1714557600 and five minutes later is 1714557900, while the second
    // argument passes through with its fraction.
    controller->sendTimestampToSystem("2024-05-01T10:00:00Z", 1714557601.25);
    controller->sendTimestampToSystem("2024-05-01T10:05:00Z", 1714557901.5);
    ASSERT_TRUE(loop.waitForIo([&] { return listener.messages().size() == 2; }, 10.0));
    EXPECT_EQ(listener.messages()[0], R"({"src": "OCPP", "epoch": 1714557600, "sys": 1714557601.25})");
    EXPECT_EQ(listener.messages()[1], R"({"src": "OCPP", "epoch": 1714557900, "sys": 1714557901.5})");
}

// A central system's time far from the charger's clock is applied, with a warning.
TEST_F(TimeSync, ATimeFarFromTheClockGoesWithAWarning) {
    Listener listener(socketPath());
    build();
    // 2027-05-01T10:00:00Z is 1809165600, and less the clock's 1714557601 that leaves the 94607999
    // s of the warning.
    controller->sendTimestampToSystem("2027-05-01T10:00:00Z", 1714557601.0);
    ASSERT_TRUE(loop.waitForIo([&] { return listener.messages().size() == 1; }, 10.0));
    EXPECT_EQ(listener.messages()[0], R"({"src": "OCPP", "epoch": 1809165600, "sys": 1714557601.0})");
    EXPECT_TRUE(lines->contains("Central system time 2027-05-01T10:00:00Z is 94607999 s off the "
                                "charger's clock"));
}

TEST_F(TimeSync, NoServiceOneWarningAndTheNextMessageGoes) {
    build();
    ASSERT_TRUE(spawned(controller->sendHeartbeatIntervalToServer(60)));
    EXPECT_EQ(lines->count(": Failed to send message {\"src\": \"OCPP\", \"interval\": 60} to "
                           "'TimeSync.service'"),
              1u);
    // The service appears while the same controller lives on, so the failed attempt must not block
    // later ones.
    Listener listener(socketPath());
    ASSERT_TRUE(spawned(controller->sendHeartbeatIntervalToServer(90)));
    ASSERT_TRUE(loop.waitForIo([&] { return listener.messages().size() == 1; }, 10.0));
    EXPECT_EQ(listener.messages()[0], R"({"src": "OCPP", "interval": 90})");
}

TEST_F(TimeSync, SwitchedOffOrUnreadableTimeSendsNothing) {
    build();
    controller->sendTimestampToSystem("garbage", 1.0);
    EXPECT_TRUE(lines->contains("Discard invalid timestamp: None"));
    // The epoch itself can be read, so it is refused by its value 0.0, unlike a text that gives
    // None.
    controller->sendTimestampToSystem("1970-01-01T00:00:00Z", 1.0);
    EXPECT_TRUE(lines->contains("Discard invalid timestamp: 0.0"));
    // No date, or no time the charger can be at.
    for (const char* text : {"2024-02-30T10:00:00Z", "2024-13-45T25:61:61Z",
                             "2024-05-01T10:00:00+99:99", "2024- 6- 1T 1: 2: 3Z",
                             "0000-01-01T00:00:00Z"}) {
        // The same line is expected for each text, so one left from the previous round would hide
        // a missing one.
        lines->lines.clear();
        controller->sendTimestampToSystem(text, 1714557601.0);
        EXPECT_TRUE(lines->contains("Discard invalid timestamp: None")) << text;
    }
    // Both texts are real dates, one second after the epoch and the last second of year 9999, so
    // they are refused as implausible rather than invalid.
    for (const char* text : {"1970-01-01T00:00:01Z", "9999-12-31T23:59:59Z"}) {
        controller->sendTimestampToSystem(text, 1714557601.0);
        EXPECT_TRUE(lines->contains(std::string("Discard implausible timestamp: ") + text));
    }
    // Refused times must not even have created a sending task.
    EXPECT_EQ(controller->_sendTimeTask, nullptr);

    set("OCPP/ConfigurationParameters/EnableTimeSync", false);
    build();
    // Cleared after the build, because the comparison below covers the whole log and would trip
    // over start-up lines.
    lines->lines.clear();
    controller->sendTimestampToSystem("2024-05-01T10:00:00Z", 1.0);
    ASSERT_TRUE(spawned(controller->sendHeartbeatIntervalToServer(300)));
    EXPECT_EQ(lines->lines,
              (std::vector<std::string>{
                  "Received time from OCPP but time is synchronized via NTP. Do not set system "
                  "time.",
                  "Time synchronization via OCPP heartbeat is disabled. Do not send interval to "
                  "TimeSync.service"}));
}

}  // namespace
