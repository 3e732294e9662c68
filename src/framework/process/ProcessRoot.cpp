#include "framework/process/ProcessRoot.hpp"

namespace framework {

boost::asio::awaitable<void> completed() { co_return; }

}  // namespace framework
