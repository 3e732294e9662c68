#pragma once
// The device's mail broker, run by the launcher: listens on a Unix socket and forwards every
// frame a process sends to every other connected process, unchanged (see MailFrame.hpp). Each
// process connects through its MailOffice.
//
// Fork: the launcher creates the broker before it forks the charger processes, so the socket is
// listening by the time they connect, and starts it on its own loop afterwards:
//
//   framework::MailBroker broker(framework::MailBroker::socketPathIn(runDir),
//                                {.expectedProcesses = 4});
//   framework::MailOffice office({.brokerSocket = broker.socketPath()});
//   ... fork the children (each builds its own Loop and Router, then registers at `office`) ...
//   framework::Loop loop;
//   broker.start(loop);
//
// The listening socket is opened with close-on-exec, and a fork handler replaces the broker's
// descriptors (listening socket and, after start, every connection) with /dev/null in each
// forked child: a child keeps no reference to them, so a connection ends when the broker closes
// it, and the child's copy of the broker, if it is ever destroyed, closes only /dev/null and
// leaves the socket file alone (only the creating process removes it).
//
// Peers must run under the broker's user (or root); the socket file is made readable and
// writable for its owner only. Frames longer than maxFrameSize close the sending connection with
// an error; a process that does not read its mail is disconnected once maxQueuedBytes wait for it.
// start() and stop() run on the loop's thread; stop() (or the destructor) before the loop ends.

#include "framework/messaging/MailFrame.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace framework {

class Loop;
struct RecordType;

struct MailBrokerOptions {
    std::size_t maxFrameSize = kMaxMailFrameSize;
    std::size_t maxQueuedBytes = kMaxQueuedMailBytes;
    // The number of processes the launcher starts. Until that many are connected (at most
    // startWindow seconds after start), frames are also kept (up to maxQueuedBytes) and handed
    // to each process that connects later, so mail sent while the others still start is not
    // lost. 0: frames go only to the processes connected at the time.
    std::size_t expectedProcesses = 0;
    double startWindow = 60.0;
    std::size_t maxConnections = 32;
};

class MailBroker {
  public:
    // Binds and listens at once. Throws std::runtime_error when the path is too long, is taken
    // by something that is not a socket, or another broker listens there (a stale socket file
    // of a broker that is gone is replaced).
    explicit MailBroker(std::string socketPath, MailBrokerOptions options = {});
    ~MailBroker();
    MailBroker(const MailBroker&) = delete;
    MailBroker& operator=(const MailBroker&) = delete;

    // Accepts and forwards on `loop` from now on.
    void start(Loop& loop);
    // Closes the listening socket and every connection.
    void stop();
    // Sends `record` (of `type`) as mail of process `from` to every connected process (and,
    // while processes still connect, to those that connect later). On the loop's thread; does
    // nothing before start() and after stop().
    void publish(const RecordType& type, const void* record, const std::string& from);

    const std::string& socketPath() const { return path_; }
    std::size_t connectionCount() const;

    // The broker's socket in the runtime directory.
    static std::string socketPathIn(const std::filesystem::path& runtimeDir);

  private:
    struct State;

    std::string path_;
    MailBrokerOptions options_;
    int listenFd_ = -1;
    pid_t ownerPid_;
    bool started_ = false;
    std::weak_ptr<State> state_;
};

}  // namespace framework
