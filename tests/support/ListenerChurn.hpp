#pragma once
// A peer that keeps a listener on 127.0.0.1 at its limit of connections and, cycle after cycle,
// closes one and opens two: each cycle frees a place, fills it, and makes the listener full
// again, so its oldest waiting connection gives way. The sockets close with a reset (no
// TIME_WAIT, so tens of thousands of cycles need no more ports than the listener holds); those
// the listener closed are let go of. `pump` runs the listener's loop until it has taken in what
// the sockets did (on loopback a connect or close has reached the other end when it returns).
//
//   testsupport::ListenerChurn churn(port, [&] { loop.runReady(); });
//   churn.fill(4);
//   for (int n = 0; n < 20000; ++n) churn.cycle();
//   EXPECT_EQ(churn.givenWay(), 20000u);

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class ListenerChurn {
  public:
    ListenerChurn(std::uint16_t port, std::function<void()> pump)
        : port_(port), pump_(std::move(pump)) {}
    ~ListenerChurn() {
        for (const int fd : held_) reset(fd);
    }
    ListenerChurn(const ListenerChurn&) = delete;
    ListenerChurn& operator=(const ListenerChurn&) = delete;

    // Opens connections until `count` are held.
    void fill(std::size_t count) {
        while (held_.size() < count) {
            held_.push_back(open());
            pump_();
        }
        letGoOfClosed();
    }
    // Closes the oldest held connection, opens two, and lets go of those the listener closed.
    void cycle() {
        if (!held_.empty()) {
            reset(held_.front());
            held_.pop_front();
            pump_();
        }
        for (int n = 0; n < 2; ++n) {
            held_.push_back(open());
            pump_();
        }
        letGoOfClosed();
    }
    std::size_t held() const { return held_.size(); }
    // Connections the listener closed (gave way or refused) so far.
    std::size_t givenWay() const { return givenWay_; }

  private:
    int open() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("no socket");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect to port " + std::to_string(port_));
        }
        return fd;
    }
    static void reset(int fd) {
        const linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }
    void letGoOfClosed() {
        std::vector<pollfd> polled;
        for (const int fd : held_) polled.push_back({.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0});
        if (::poll(polled.data(), polled.size(), 0) <= 0) return;
        std::deque<int> open;
        for (const auto& p : polled) {
            char byte;
            const bool closed =
                (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
                ((p.revents & POLLIN) != 0 && ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0);
            if (closed) {
                reset(p.fd);
                ++givenWay_;
            } else {
                open.push_back(p.fd);
            }
        }
        held_ = std::move(open);
    }

    std::uint16_t port_;
    std::function<void()> pump_;
    std::deque<int> held_;
    std::size_t givenWay_ = 0;
};

}  // namespace testsupport
