/*
 * Runs a TLS server as a child process and makes single client connections, reporting each outcome
 * as text. The server's constructor blocks until the child names its port, so port() is valid once
 * the object exists. The client drives a coroutine on its own loop and gets the outcome through
 * two locals.
 */
#include "security/support/TlsProbe.hpp"

#include "security/support/TestPki.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "net/ClientStream.hpp"

#include <stdexcept>

namespace security::testing {

OpensslServer::OpensslServer(const std::string& certFile, const std::string& keyFile,
                             std::vector<std::string> extraArgs)
    : port_(0) {
    // Port 0: s_server picks a free port and names it in its ACCEPT line.
    std::vector<std::string> argv{"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                  certFile,           "-key",     keyFile};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<ChildProcess>(std::move(argv));
    const auto accept = process_->waitForLineContaining("ACCEPT", 10.0);
    const auto colon = accept ? accept->rfind(':') : std::string::npos;
    if (colon == std::string::npos)
        throw std::runtime_error("openssl s_server did not start: " + process_->output());
    port_ = static_cast<unsigned short>(std::stoi(accept->substr(colon + 1)));
}

std::string tlsHandshake(const std::string& host, unsigned short port,
                         std::shared_ptr<const net::TlsClientContext> context) {
    framework::Loop loop;
    std::string result = "not finished";
    bool done = false;
    // The lambda captures nothing; host, port and context are by-value parameters, so the
    // coroutine frame keeps them across the co_await. The references point to locals declared
    // before task, which outlive it.
    auto task = framework::Task::create(
        loop,
        [](framework::Loop& l, std::string h, unsigned short p,
           std::shared_ptr<const net::TlsClientContext> c, std::string& out,
           bool& finished) -> boost::asio::awaitable<void> {
            try {
                auto stream = co_await net::ClientStream::connect(l, h, p, c, 5.0);
                out = "";
            } catch (const std::exception& e) {
                out = e.what();
            }
            finished = true;
        }(loop, host, port, std::move(context), result, done),
        "tls-probe");
    // If the wait ends first, result still reads "not finished", distinct from the empty string of
    // success.
    loop.runUntil([&] { return done; }, 10.0);
    return result;
}

}  // namespace security::testing
