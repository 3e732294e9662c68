#pragma once
// HTTP Basic admission of a root's REST routes by the accounts of the process's web interface:
// `Scarnel::checkCredentials` is the one account check of a process, and its login throttle
// (per address and for the whole server) is the one for every HTTP face. `webInterface` is asked
// at every request (the web interface may be built after the REST server, or not at all);
// without one nobody is admitted.

#include "net/RestService.hpp"

#include <functional>

namespace uiweb {
class Scarnel;
}

namespace processes {

net::RestAuthenticator webAccountsAuthenticator(std::function<uiweb::Scarnel*()> webInterface);

}  // namespace processes
