/*
 * Provides the awaitable for roots that assemble without suspending, and the text of listen
 * errors.
 */
#include "framework/process/ProcessRoot.hpp"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

namespace framework {

boost::asio::awaitable<void> completed() { co_return; }

ListenError ListenError::of(std::string_view key, std::string_view address, std::uint16_t port,
                            const boost::system::system_error& error) {
    // code().message() gives the bare system reason, without the context that what() can add.
    return ListenError(fmt::format("cannot listen on {}:{} ({}): {}", address, port, key, error.code().message()));
}

}  // namespace framework
