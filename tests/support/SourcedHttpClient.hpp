#pragma once
// One HTTP/1.1 request on a non-blocking connection from a source address of its own in
// 127.0.0.0/8 to 127.0.0.1:`port`, so that a server sees many peers on one machine; poll() moves
// its bytes while the test runs the server's loop.
//
//   testsupport::SourcedHttpClient client("127.0.3.7", port,
//                                         testsupport::basicGet("/debug", "vorn:guess"));
//   while (!client.poll()) loop.runReady();
//   EXPECT_EQ(client.status(), 401);

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const unsigned char c : text) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

// A GET of `path` with Basic credentials ("user:password"); the server closes after the answer.
inline std::string basicGet(const std::string& path, const std::string& credentials) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " +
           base64(credentials) + "\r\n\r\n";
}

// A form POST of `body` to `path`, without credentials; the server closes after the answer, or
// with `keepAlive` waits for the next request on the connection.
inline std::string formPost(const std::string& path, const std::string& body, bool keepAlive = false) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + (keepAlive ? "keep-alive" : "close") +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SourcedHttpClient {
  public:
    SourcedHttpClient(const std::string& source, std::uint16_t port, std::string request)
        : out_(std::move(request)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS))
            ended_ = true;
    }
    ~SourcedHttpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    SourcedHttpClient(const SourcedHttpClient&) = delete;
    SourcedHttpClient& operator=(const SourcedHttpClient&) = delete;

    // True once the connection has ended: answered and closed, or closed without an answer.
    bool poll() {
        if (ended_) return true;
        if (!out_.empty()) {
            const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
            if (n > 0)
                out_.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
                ended_ = true;
            if (!out_.empty()) return ended_;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                in_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
            return ended_;
        }
    }
    // The answer's status; 0 while none came (or the connection was closed without one).
    int status() const {
        if (in_.size() < 12 || in_.compare(0, 5, "HTTP/") != 0) return 0;
        return std::atoi(in_.c_str() + 9);
    }
    bool hasHeader(std::string_view line) const { return in_.find(line) != std::string::npos; }
    // Everything the server sent (all answers of pipelined requests).
    const std::string& received() const { return in_; }
    // The value of the answer's header `name` ("Retry-After"); empty without one.
    std::string header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const auto at = in_.find(key);
        if (at == std::string::npos) return {};
        const auto end = in_.find("\r\n", at + key.size());
        return in_.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }

  private:
    int fd_ = -1;
    std::string out_;
    std::string in_;
    bool ended_ = false;
};

}  // namespace testsupport
