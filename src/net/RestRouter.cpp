/*
 * Checks each route as it is registered and keeps it, next to the named schemas, in memory; a
 * route that breaks a rule is refused with an exception before it is stored.
 */
#include "net/RestRouter.hpp"

#include <set>

namespace net {

HttpError::HttpError(int status, RestJson detail)
    : std::runtime_error("HTTP " + std::to_string(status) + ": " + detail.dump()),
      status_(status),
      detail_(std::move(detail)) {}

RestRouter::RestRouter(std::string prefix, std::vector<std::string> tags)
    : prefix_(std::move(prefix)), tags_(std::move(tags)) {}

void RestRouter::addRoute(RestRoute route) {
    std::set<std::string> inPath;
    std::size_t at = 0;
    while ((at = route.path.find('{', at)) != std::string::npos) {
        const std::size_t end = route.path.find('}', at);
        if (end == std::string::npos) throw std::invalid_argument("route " + route.path + ": unclosed parameter");
        inPath.insert(route.path.substr(at + 1, end - at - 1));
        at = end;
    }
    std::set<std::string> declared;
    for (const auto& parameter : route.parameters) declared.insert(parameter.name);
    // Sets are compared, so order and repeats do not matter: "/i2c/{address}" passes with the
    // single declared name "address" and fails with none or with a second one.
    if (inPath != declared) throw std::invalid_argument("route " + route.path + ": parameters differ from the path");
    if (!route.handler) throw std::invalid_argument("route " + route.path + ": no handler");
    routes_.push_back(std::move(route));
}

// A name added again replaces the earlier schema.
void RestRouter::addSchema(const std::string& name, RestJson schema) { schemas_[name] = std::move(schema); }

}  // namespace net
