#pragma once
// Declared REST routes: method, path pattern with {parameters} under the router's prefix, the
// checks of path parameters and of a JSON body record, the handler, and what the API
// description publishes about each (summary, description, tags, parameters, answers). A
// RestService serves the routers it includes. Handlers are coroutines on the process loop; they
// fail with HttpError to answer {"detail": ...} with a status of their choice.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace net {

using RestJson = nlohmann::ordered_json;

// A handler's answer other than 200: status and the value of "detail".
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, RestJson detail);
    int status() const { return status_; }
    const RestJson& detail() const { return detail_; }

  private:
    int status_;
    RestJson detail_;
};

// A body that does not fit its record: where (member names below "body") and why. The service
// answers it with 422.
class RestValidationError : public std::runtime_error {
  public:
    RestValidationError(std::vector<std::string> location, std::string type, const std::string& message)
        : std::runtime_error(message), location_(std::move(location)), type_(std::move(type)) {}
    const std::vector<std::string>& location() const { return location_; }
    const std::string& type() const { return type_; }

  private:
    std::vector<std::string> location_;
    std::string type_;
};

struct RestParameter {
    std::string name = {};
    std::string description = {};
    // Regular expression (ECMAScript) that the decoded value must contain a match of; anchor it.
    std::string pattern = {};
};

struct RestBody {
    std::string description = {};
    bool required = true;
    // Component name of the record in the API description.
    std::string schemaName = {};
    RestJson schema = RestJson::object();
    // Throws RestValidationError for a body that does not fit.
    std::function<void(const RestJson&)> validate = {};
};

struct RestAnswer {
    int status = 200;
    std::string description = {};
    // JSON schema of the answer, {"$ref": ...} to a component or inline.
    RestJson schema = nullptr;
};

struct RestCall {
    // Decoded path parameters by name.
    std::map<std::string, std::string> path;
    // The body, null without one.
    RestJson body = nullptr;
};

using RestHandler = std::function<boost::asio::awaitable<RestJson>(RestCall)>;

struct RestRoute {
    std::string method = "GET";
    // Below the router's prefix: "/i2c/{address}".
    std::string path = {};
    // The handler's name (operation id in the API description).
    std::string name = {};
    std::string summary = {};
    std::string description = {};
    std::vector<RestParameter> parameters = {};
    std::optional<RestBody> body = std::nullopt;
    std::vector<RestAnswer> answers = {};
    RestHandler handler = {};
    // The right (rights profile) an account needs for the route; none: any admitted account.
    std::optional<std::string> right = std::nullopt;
};

class RestRouter {
  public:
    explicit RestRouter(std::string prefix = {}, std::vector<std::string> tags = {});

    // Throws std::invalid_argument for a route whose {parameters} and declared parameters differ.
    void addRoute(RestRoute route);
    // A record schema that routes refer to as "#/components/schemas/<name>".
    void addSchema(const std::string& name, RestJson schema);

    const std::string& prefix() const { return prefix_; }
    const std::vector<std::string>& tags() const { return tags_; }
    const std::vector<RestRoute>& routes() const { return routes_; }
    const RestJson& schemas() const { return schemas_; }

    static RestJson ref(const std::string& schemaName) {
        return RestJson{{"$ref", "#/components/schemas/" + schemaName}};
    }

  private:
    std::string prefix_;
    std::vector<std::string> tags_;
    std::vector<RestRoute> routes_;
    RestJson schemas_ = RestJson::object();
};

}  // namespace net
