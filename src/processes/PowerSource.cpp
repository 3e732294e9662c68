/*
 * Answers REST requests from a few members held in one object: the merge callback, three relay
 * driver pointers, the configured grid current and the last fan report. setMembers and
 * receiveFanSpeed fill these members, and the handlers from build_app read them when a request
 * arrives, so values set after the routes were built still show up. A merge request passes the
 * shape checks of validateMerge, goes to the callback, and is answered with freshly read relay
 * states. The members have no lock, so setters and handlers have to run on the same thread.
 */
#include "processes/PowerSource.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "domain/power/PelkDCRelays.hpp"
#include "framework/process/Environment.hpp"
#include "uiweb/Scarnel.hpp"

namespace processes {

using net::RestJson;

// The environment and controller arguments are ignored. Only the driver pointers are copied, so
// the drivers must outlive this object's use of them. Before this call relays() gives three nulls,
// the grid current is null and a merge request ends in a 400.
void PowerSourceSingleton::setMembers(const framework::Environment& /*environment*/, const void* /*controller*/,
                                      MergeCallback mergeCallback, DcRelayData dcRelayData,
                                      nlohmann::ordered_json gridCurrent) {
    mergeCallback_ = std::move(mergeCallback);
    dcRelayData_ = dcRelayData;
    gridCurrent_ = std::move(gridCurrent);
}

void PowerSourceSingleton::receiveFanSpeed(const domain::FanSpeedMsg& message) {
    fanSpeed_ = RestJson{{"s1", message.s1}, {"s2", message.s2}, {"s3", message.s3}};
}

// Asks the drivers on every call and caches nothing. A missing driver gives JSON null rather than
// false, so "no driver" stays distinct from "open".
RestJson PowerSourceSingleton::relays() const {
    // Both branches are wrapped in RestJson because the conditional operator needs one common
    // type.
    const auto board = [](const domain::PelkCanIO* io) { return io ? RestJson(io->auxOutput()) : RestJson(nullptr); };
    return RestJson{{DcRelayData::SWITCH_MATRIX_PU0_PU1, board(dcRelayData_.pu0pu1)},
                    {DcRelayData::SWITCH_MATRIX_PU0_PU2, board(dcRelayData_.pu0pu2)},
                    {DcRelayData::SWITCH_MATRIX_PU1_PU2,
                     dcRelayData_.pu1pu2 ? RestJson(dcRelayData_.pu1pu2->relayData(domain::RelayIds::AUX_RELAY))
                                         : RestJson(nullptr)}};
}

namespace {

// Built on the first call and shared afterwards. validateMerge states the same rules in code, so a
// change to the body has to be made in both.
const RestJson& mergeSchema() {
    static const RestJson schema = {
        {"type", "object"},
        {"properties",
         {{"powerUnits", {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 2}, {"maxItems", 2}}},
          {"close", {{"type", "boolean"}}}}},
        {"required", {"powerUnits", "close"}},
        {"additionalProperties", false}};
    return schema;
}

// Throws at the first violation, so an empty object reports only powerUnits as missing. The object
// test comes first because the key lookups depend on it. Only the shape is checked: ["A", "A"]
// passes and is left to the merge callback, while "close": 1 fails because a number is not a
// boolean.
void validateMerge(const RestJson& body) {
    if (!body.is_object()) throw net::RestValidationError({}, "model_attributes_type", "Input should be an object");
    const auto units = body.find("powerUnits");
    if (units == body.end()) throw net::RestValidationError({"powerUnits"}, "missing", "Field required");
    if (!units->is_array() || units->size() != 2 ||
        !std::all_of(units->begin(), units->end(), [](const RestJson& u) { return u.is_string(); }))
        throw net::RestValidationError({"powerUnits"}, "list_type", "Input should be a list of two unit names");
    const auto close = body.find("close");
    if (close == body.end()) throw net::RestValidationError({"close"}, "missing", "Field required");
    if (!close->is_boolean()) throw net::RestValidationError({"close"}, "bool_type", "Input should be a valid boolean");
    for (const auto& [key, value] : body.items())
        if (key != "powerUnits" && key != "close")
            throw net::RestValidationError({key}, "extra_forbidden", "Extra inputs are not permitted");
}

}  // namespace

net::RestRouter PowerSourceSingleton::build_app() {
    net::RestRouter router("/powersource", {"powersource"});
    const RestJson relaysSchema = {{"type", "object"}};
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/relays", .name = "get_relays", .summary = "DC merge relays",
        .description = "Per merge pair whether its relay is closed; null when the pair has no driver.",
        .answers = {{200, "The relays", relaysSchema}},
        .handler = [this](net::RestCall) -> boost::asio::awaitable<RestJson> { co_return relays(); }});
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/gridcurrent", .name = "get_grid_current", .summary = "Grid current",
        .description = "The configured grid current of the load management.",
        .answers = {{200, "The grid current", RestJson{{"type", "object"}}}},
        .handler = [this](net::RestCall) -> boost::asio::awaitable<RestJson> {
            co_return RestJson{{"gridCurrent", gridCurrent_}};
        }});
    router.addRoute(net::RestRoute{
        .method = "GET", .path = "/fanspeed", .name = "get_fan_speed", .summary = "Last fan speed",
        .description = "The fan duty cycles (percent) last reported; null before the first report.",
        .answers = {{200, "The fan speed", RestJson{{"type", {"object", "null"}}}}},
        .handler = [this](net::RestCall) -> boost::asio::awaitable<RestJson> {
            co_return fanSpeed_ ? *fanSpeed_ : RestJson(nullptr);
        }});
    router.addRoute(net::RestRoute{
        .method = "POST", .path = "/merge", .name = "merge_power_units", .summary = "Switch a DC merge relay",
        .description = "Closes (close: true) or opens the merge relay of one pair of power units.",
        .body = net::RestBody{.description = "The pair and the switch",
                              .required = true,
                              .schemaName = "MergeRequest",
                              .schema = mergeSchema(),
                              .validate = validateMerge},
        .answers = {{200, "The relays after switching", relaysSchema},
                    {400, "Not a merge pair of this cabinet", RestJson{{"type", "object"}}}},
        .handler = [this](net::RestCall call) -> boost::asio::awaitable<RestJson> {
            // at() and get() throw on a missing key or a wrong type; validateMerge rules out both.
            const std::vector<std::string> units = call.body.at("powerUnits").get<std::vector<std::string>>();
            const bool close = call.body.at("close").get<bool>();
            // The callback is tested before the call because invoking an empty std::function
            // throws std::bad_function_call; this way an unset callback and a refused pair both
            // give the 400.
            if (!mergeCallback_ || !mergeCallback_(units, close))
                throw net::HttpError(400, "Received invalid merge relays command " + RestJson(units).dump());
            co_return relays();
        },
        // A relay is switched only by an account that may post the web interface's commands.
        .right = uiweb::Scarnel::DEBUG});
    return router;
}

}  // namespace processes
