#pragma once
// A process root: the object that assembles one charger process. Its constructor only keeps
// the host's arguments (loop, watchdog, mail office, system description record); the assembly
// steps run in create(), which the host awaits on the running loop. The root creates its own
// router, task manager, central log unit, loggers and configuration there.
//
// An error raised by a step ends the assembly: later steps do not run, and what the earlier
// steps built and registered stays, because it is held by the root object, which the host keeps
// for the life of the process.

#include <boost/asio/awaitable.hpp>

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

// An awaitable that completes at once: create() of a root that assembles without suspending
// runs its steps and returns this.
boost::asio::awaitable<void> completed();

}  // namespace framework
