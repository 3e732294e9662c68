#pragma once
// A process root: the object that assembles one charger process. Its constructor only keeps
// the host's arguments (loop, watchdog, mail office, system description record); the assembly
// steps run in create(), which the host awaits on the running loop. The root creates its own
// router, task manager, central log unit, loggers and configuration there.
//
// An error raised by a step ends the assembly: later steps do not run, and what the earlier
// steps built and registered stays, because it is held by the root object, which the host keeps
// for the life of the process. A ListenError is the exception: the host reports it and ends
// the process, which must not run without a listener it was configured to open.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace boost::system {
class system_error;
}

namespace framework {

class CentralLogUnit;
class Router;
class TaskManager;

class ProcessRoot {
public:
    virtual ~ProcessRoot() = default;

    // The assembly steps, in their order.
    virtual boost::asio::awaitable<void> create() = 0;

    // What the host drives once create() ended (normally or with an error); null when the root
    // has not made it (yet). The task manager carries the shutdown road, the router the shutdown
    // request and the shared-log entries, the central log unit the device logs it writes.
    virtual Router* router() = 0;
    virtual TaskManager* taskManager() = 0;
    virtual CentralLogUnit* centralLogUnit() { return nullptr; }
};

// A listening socket of the root could not be opened; the text names the setting, the address
// and the port.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The listener of setting `key` on `address`:`port` failed with `error`.
    static ListenError of(std::string_view key, std::string_view address, std::uint16_t port,
                          const boost::system::system_error& error);
};

// An awaitable that completes at once: create() of a root that assembles without suspending
// runs its steps and returns this.
boost::asio::awaitable<void> completed();

}  // namespace framework
