#pragma once
// The rights profiles of the service web accounts. Every HTTP face of a process (the web
// interface's pages and commands, the REST routes) asks one of an account: DEBUG for the debug
// pages and the operator commands, CONFIG for the configuration pages. The built-in accounts
// hold both, the service account CONFIG alone.

#include <string>

namespace domain {

struct WebRights {
    static inline const std::string DEBUG = "DEBUG";
    static inline const std::string CONFIG = "CONFIG";
};

}  // namespace domain
