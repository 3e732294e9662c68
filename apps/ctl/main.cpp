// charger-ctl: sends dev-mode commands to a running dev charger. Vehicle, card and status
// commands travel as router records over the device's mail broker (this program joins it as
// one more peer); central-system commands go to the stand-in's command socket.

#include "CtlCommands.hpp"

#include "domain/DevCommands.hpp"
#include "domain/DomainRecords.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double ANSWER_TIMEOUT = 10.0;  // s
// A card's answer waits for the authorization (the charger gives up after 20 s).
constexpr double CARD_ANSWER_TIMEOUT = 25.0;  // s
constexpr double POLL_INTERVAL = 0.02;   // s
// A vehicle command goes out again this often until it is answered: the simulated vehicle that
// takes it may join the broker after charger-ctl (right after the charger's start).
constexpr double VEHICLE_RESEND_INTERVAL = 0.5;  // s
// A refusal's reason is looked up in the charger's status within this time.
constexpr double STATUS_LOOKUP_TIMEOUT = 3.0;  // s

std::string requestId() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "ctl-" + std::to_string(::getpid()) + "-" + std::to_string(now);
}

struct Sending {
    double answerTimeout = ANSWER_TIMEOUT;
    // The record goes out again this often while no answer came; 0: once.
    double resendInterval = 0;
    // Takes the status answer; null: prints it.
    std::function<void(const nlohmann::ordered_json&)> onStatus = nullptr;
    // No line of its own on stderr (no charger, no answer): the caller says what is missing.
    bool quiet = false;
};

// Sends one record and waits until the answer with its request id arrived. Returns the exit code.
template <class Record>
int sendRecord(const fs::path& mailSocket, const Record& record, Sending how = {}) {
    if (!fs::exists(mailSocket)) {
        if (!how.quiet)
            std::cerr << "charger-ctl: no charger runs here (no mail broker at "
                      << mailSocket.string() << ")\n";
        return 3;
    }
    domain::registerDomainRecords(framework::RecordRegistry::global());
    framework::Loop loop;
    framework::MailOffice office({.brokerSocket = mailSocket.string(), .connectAttempts = 20, .retryInterval = 0.1,
                                                  .reportUnknownTypes = false});
    framework::Router router(loop);
    int exitCode = -1;
    const std::string& id = record.requestId;
    router.registerHandler<domain::DevCommandResultMsg>([&](const domain::DevCommandResultMsg& result) {
        if (result.requestId != id) return;
        (result.ok ? std::cout : std::cerr) << result.text << "\n";
        exitCode = result.ok ? 0 : 1;
    });
    router.registerHandler<domain::DevStatusMsg>([&](const domain::DevStatusMsg& status) {
        if (status.requestId != id) return;
        if (how.onStatus)
            how.onStatus(status.status);
        else
            std::cout << ctl::formatStatus(status.status);
        exitCode = 0;
    });
    router.registerMailOffice(office, "CTL");
    boost::asio::co_spawn(loop.io(), router.getMailProcessorLoop(), boost::asio::detached);
    router.send(Record(record));
    framework::DelayedCall pollTimer;
    framework::DelayedCall resendTimer;
    std::function<void()> resend = [&] {
        router.send(Record(record));
        resendTimer = loop.callLater(how.resendInterval, resend);
    };
    if (how.resendInterval > 0) resendTimer = loop.callLater(how.resendInterval, resend);
    // The answer's time limit runs on the loop's clock, like the polls.
    framework::DelayedCall timeout = loop.callLater(how.answerTimeout, [&] {
        if (!how.quiet)
            std::cerr << "charger-ctl: "
                      << (office.allMailWritten()
                              ? "no answer from the charger"
                              : "the charger's mail broker did not take the command")
                      << " within " << how.answerTimeout << " s\n";
        exitCode = 3;
        pollTimer.cancel();
        resendTimer.cancel();
        loop.stop();
    });
    std::function<void()> poll = [&] {
        if (office.allMailWritten() && exitCode >= 0) {
            timeout.cancel();
            resendTimer.cancel();
            loop.stop();
            return;
        }
        pollTimer = loop.callLater(POLL_INTERVAL, poll);
    };
    pollTimer = loop.callLater(POLL_INTERVAL, poll);
    loop.run();
    return exitCode;
}

// The charger's status record; none when no charger answers in a short time.
std::optional<nlohmann::ordered_json> chargerStatus(const fs::path& mailSocket) {
    std::optional<nlohmann::ordered_json> status;
    sendRecord(mailSocket, domain::DevStatusRequestMsg{.requestId = requestId()},
               {.answerTimeout = STATUS_LOOKUP_TIMEOUT,
                .onStatus = [&status](const nlohmann::ordered_json& s) { status = s; },
                .quiet = true});
    return status;
}

// One command line to the central-system stand-in; prints the events it answers with, a refusal
// with its reason as the charger's status tells it.
int centralSystemCommand(const fs::path& socketPath, const nlohmann::ordered_json& command,
                         const std::function<std::optional<nlohmann::ordered_json>()>& status) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof(address.sun_path)) {
        std::cerr << "charger-ctl: socket path too long: " << path << "\n";
        return 3;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::cerr << "charger-ctl: no central-system stand-in at " << path << " (" << std::strerror(errno) << ")\n";
        if (fd >= 0) ::close(fd);
        return 3;
    }
    timeval timeout{.tv_sec = static_cast<time_t>(ANSWER_TIMEOUT + 5), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const std::string line = command.dump() + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::cerr << "charger-ctl: cannot send to the central-system stand-in\n";
        ::close(fd);
        return 3;
    }
    std::string buffer;
    int exitCode = 3;
    char chunk[4096];
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            std::cerr << "charger-ctl: the central-system stand-in did not answer\n";
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const auto event =
                framework::parseJson<nlohmann::ordered_json>(buffer.substr(0, end), false);
            buffer.erase(0, end + 1);
            if (event.is_discarded()) continue;
            const std::string kind = event.value("event", "");
            if (kind == "done") {
                done = true;
                break;
            }
            if (kind == "callResult") {
                const auto& result = event["result"];
                const bool refused = ctl::refusedResult(result);
                if (refused)
                    std::cerr << ctl::refusal(command, result, status()) << "\n";
                else
                    std::cout << event.value("method", "") << ": " << result.dump() << "\n";
                exitCode = refused ? 1 : 0;
            } else if (kind == "callError") {
                std::cerr << event.value("method", "") << " failed: " << event.value("error", "") << "\n";
                exitCode = 1;
            } else if (kind == "noClient") {
                std::cerr << "no charge point is connected to the central-system stand-in\n";
                exitCode = 1;
            } else {
                std::cerr << event.dump() << "\n";
                exitCode = 1;
            }
        }
    }
    ::close(fd);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root = fs::current_path() / "devroot";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = fs::absolute(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::cout << ctl::USAGE;
            return 0;
        } else {
            words.push_back(a);
        }
    }
    const auto parsed = ctl::parseCommand(words);
    if (!parsed.command) {
        std::cerr << "charger-ctl: " << parsed.error << "\n" << ctl::USAGE;
        return 2;
    }
    framework::Paths::setRoot(root);
    const fs::path runDir = framework::Paths::resolve("/run/charger");
    const fs::path mailSocket = framework::MailBroker::socketPathIn(runDir);
    const auto& c = *parsed.command;
    switch (c.kind) {
        case ctl::CtlCommand::Kind::Ev:
            return sendRecord(mailSocket,
                              domain::DevEvCommandMsg{
                                  .requestId = requestId(), .plug = c.plug, .command = c.action},
                              {.resendInterval = VEHICLE_RESEND_INTERVAL});
        case ctl::CtlCommand::Kind::Input:
            return sendRecord(mailSocket, domain::DevInputCommandMsg{.requestId = requestId(),
                                                                     .plug = c.plug,
                                                                     .input = c.action,
                                                                     .active = c.active});
        case ctl::CtlCommand::Kind::Status:
            return sendRecord(mailSocket, domain::DevStatusRequestMsg{.requestId = requestId()});
        case ctl::CtlCommand::Kind::CentralSystem:
            return centralSystemCommand(runDir / "central-system.sock", c.centralSystemCommand,
                                        [&mailSocket] { return chargerStatus(mailSocket); });
        case ctl::CtlCommand::Kind::Card:
            // The display's reader takes it; the answer is the authorization's outcome.
            return sendRecord(
                mailSocket,
                domain::DevCardCommandMsg{
                    .requestId = requestId(), .display = c.display, .idTag = c.cardId},
                {.answerTimeout = CARD_ANSWER_TIMEOUT});
    }
    return 2;
}
