#pragma once
// The auxiliary process's REST application: read-only routes on the charge point controller and
// the backend. The root mounts it on a net::RestService that admits by the web accounts, each
// route with the right its web counterpart needs:
//
//   GET /plugs     DEBUG   plug name -> the plug's latest values (contract and vehicle ids too)
//   GET /sessions  DEBUG   the current sessions; id tags masked but for their last four characters
//   GET /backend   CONFIG  which backend serves and whether its central system is reachable

#include "net/RestRouter.hpp"

#include <memory>

namespace framework {
class ConfigBase;
}

namespace utils {

class ChargePointSingleton;
class Db;

struct RestServer {
    // The routes read through `database` and `cpcs`, which must outlive the router's service.
    static net::RestRouter build_app(const Db& database, const ChargePointSingleton& cpcs,
                                     const framework::ConfigBase& config);
};

}  // namespace utils
