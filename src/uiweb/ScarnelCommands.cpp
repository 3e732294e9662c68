// The operator commands: the POST dispatcher (fixed order of command fields), the display
// inputs, the system and diagnostic commands, the configuration change, plug actions and the
// token whitelist.
#include "uiweb/ScarnelSite.hpp"

#include "uiweb/Pbkdf2.hpp"
#include "uiweb/Scarnel.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/OcppControllerI.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/WebSystemI.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Utf8.hpp"
#include "hal/process/CommandRunner.hpp"
#include "net/HttpRequest.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "tarn/dravon/SystemCheckMsg.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/describe/enum_from_string.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace uiweb {

namespace {

namespace asio = boost::asio;


// Hands back the very reference it was given, so a call can wrap a value in place; the result
// lives as long as the argument. Bad bytes throw std::invalid_argument, which the caller of the
// asynchronous entry, Scarnel::_continueAfterAuth, turns into a 500 page unless a command catches
// it earlier.
const std::string& checkedUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = framework::decodeUtf8(text, i);
        if (!c.valid) throw std::invalid_argument("'utf-8' codec can't decode the value " + framework::quotedText(text));
        // The decoder reports how many bytes the character took, so the index moves from character
        // to character, not from byte to byte.
        i += c.length;
    }
    return text;
}

// Null both for a name that was not sent and for one without values, so one test covers both. Of a
// repeated field only the first value is read. The pointer leads into `args` and is valid only as
// long as they are.
const std::string* first(const net::HttpArgs& args, const std::string& name) {
    const auto it = args.find(name);
    if (it == args.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

// True also for a field sent with an empty value: a button such as "Restart" selects its command
// by its name alone. Commands that need a text are tested with nonEmpty instead.
bool present(const net::HttpArgs& args, const std::string& name) { return args.contains(name); }

bool nonEmpty(const net::HttpArgs& args, const std::string& name) {
    const auto* value = first(args, name);
    return value && !value->empty();
}

// The result is a view into the argument, so the text behind it must outlive it.
std::string_view trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\n\r\f\v");
    // Text of nothing but white space ends here; without this, substr would get npos as its start
    // and throw.
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(begin, end - begin + 1);
}

// Compares with '0' to '9' directly, so neither the locale nor a sign char matters. Empty text is
// no number, which lets callers skip a separate test.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal integer with an optional sign and surrounding white space, as int() reads it; none
// for anything else or a value beyond 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    text = trimmed(text);
    // std::from_chars takes a minus but no leading plus, so the plus has to go first: " +42 " is
    // trimmed to "+42" and read as 42.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    // The minus is left out of the digit test but stays in `text` for the conversion: "-7" tests
    // "7" and yields -7. A lone "-" leaves no digits and is refused here, as is "12a".
    if (!allDigits(digits)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits are already proven, so what can still fail is the size: 9223372036854775808 is
    // one above the largest 64-bit value and gives none, not a wrapped number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The throwing form of decimalInteger, for fields without a fallback; the message quotes the text
// as it came, untrimmed.
std::int64_t requiredInteger(std::string_view text) {
    const auto value = decimalInteger(text);
    if (!value)
        throw std::invalid_argument("invalid literal for int() with base 10: " +
                                    framework::quotedText(std::string(text)));
    return *value;
}

// One ambient-light channel: a decimal integer the record's channel holds, never wrapped.
int channelReading(std::string_view text) {
    // Read as 64 bits first, so that a value too large for int is still seen whole and can be
    // named in the message; the cast below comes after the range test and loses nothing.
    const std::int64_t value = requiredInteger(text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("AmbientLight value " + std::to_string(value) + " is out of range");
    return static_cast<int>(value);
}

// Gives at least one part and keeps empty ones: "" yields one empty part, "a;;b" yields "a", ""
// and "b", and a trailing separator adds an empty last part. Callers that do not want empty parts
// skip them themselves.
std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The row of the command table the request selects (0: none).
int selectedRow(const net::HttpArgs& args) {
    // The first match wins, so the order of the tests is the precedence when a post carries
    // several command fields. A card tag comes first, and only with a value: an empty tag field
    // sent along with another command does not hide that command.
    if (nonEmpty(args, "rfid") || nonEmpty(args, "rfidString")) return 1;
    static const char* const rows[] = {"NetworkRestart", "Button", "ClearALLLogs", "AddManualWarning",
                                       "CreateLogSnapshot", "ResetRCD", "Restart", "Reboot",
                                       "StopAllTransactions", "ocppDisrupt", "ocppRegain",
                                       "remOldTransactions", "remWhiteLabelImages", "remPromotionImages",
                                       "voltageCheckVelkar", "ResetStatistics", "change-config",
                                       "whitelist", "AmbientLight"};
    // The position in `rows` is the case number in dispatch: "NetworkRestart" is 2, "Button" 3,
    // and "AmbientLight", the nineteenth name, 20. A name put in the middle shifts the ones after
    // it, so the switch has to change with the list.
    int row = 2;
    for (const char* name : rows) {
        if (present(args, name)) return row;
        ++row;
    }
    // In a productive environment the profiling fields select nothing here, and the search goes on
    // to the remaining test.
    if (!framework::EnvironmentVariables::isEnvironmentProductive() && present(args, "StartProfiling"))
        return 21;
    if (!framework::EnvironmentVariables::isEnvironmentProductive() && present(args, "StopProfiling"))
        return 22;
    if (nonEmpty(args, "cpState")) return 23;
    return 0;
}

// Status 303 makes the browser fetch the page with GET, so reloading it does not repeat the
// command. It sets status and header and returns the empty body; writing and finishing are left to
// the caller.
std::string redirect(net::HttpRequest& request) {
    request.setResponseCode(303);
    request.setHeader("Location", request.uri());
    return {};
}

// Together with the process id it makes the temporary name of a snapshot unique, also for two
// started in the same second.
std::atomic<std::uint64_t> snapshotCounter{0};

// How long the answer to "StopAllTransactions" waits for the transactions to end, and how often
// it looks.
constexpr double STOP_ALL_ANSWER_LIMIT_S = 10.0;
// With the limit above this makes about a hundred looks before the answer goes out regardless.
constexpr double STOP_ALL_CHECK_INTERVAL_S = 0.1;

// The redirect to the page once none of the sessions `stopping` runs a transaction any more (or
// the limit passed): the page then shows them stopped.
net::HttpRenderResult answerWhenStopped(Scarnel& server, const std::shared_ptr<net::HttpRequest>& request,
                                        std::vector<std::string> stopping) {
    // The lambda captures nothing and takes what it needs as parameters: those are copied into the
    // coroutine's frame, while captures would vanish with the lambda, which is gone before the
    // flow ends. The raw server pointer may be used only after `alive` has been checked.
    auto flow = [](Scarnel* s, std::weak_ptr<bool> alive, std::shared_ptr<net::HttpRequest> req,
                   std::vector<std::string> ids) -> asio::awaitable<void> {
        // Looks only at the sessions that ran when the command came, so a transaction started
        // afterwards does not delay the answer. A session that has left the list counts as
        // stopped.
        const auto running = [&] {
            for (const auto& session : s->system().chargePointController().getAllSessions())
                if (std::find(ids.begin(), ids.end(), session->sessionId) != ids.end() &&
                    domain::isIn(session->state, domain::Sessions::TRANSACTION_RUNNING_STATES))
                    return true;
            return false;
        };
        for (double waited = 0; waited < STOP_ALL_ANSWER_LIMIT_S; waited += STOP_ALL_CHECK_INTERVAL_S) {
            // Checked on each pass before `running` touches the server: during the sleep the
            // server may have gone or the client hung up.
            if (!alive.lock() || !Scarnel::_isRequestAlive(*req)) co_return;
            if (!running()) break;
            co_await s->loop().sleep(STOP_ALL_CHECK_INTERVAL_S);
        }
        // When the limit ends the loop, its last step was a sleep, so both checks are needed once
        // more before the request is written.
        if (!alive.lock() || !Scarnel::_isRequestAlive(*req)) co_return;
        req->write(redirect(*req));
        req->finish();
    };
    asio::co_spawn(server.loop().executor(), flow(&server, server.aliveToken(), request, std::move(stopping)),
                   asio::detached);
    // Tells the caller not to finish the request; the flow above does so later.
    return net::NotDoneYet{};
}

// The keys whose value is a comma-separated list of the measurands the meter values carry.
bool isMeasurandList(std::string_view key) {
    return key == "OCPP/ConfigurationParameters/MeterValuesSampledData" ||
           key == "OCPP/ConfigurationParameters/StopTxnSampledData";
}

// Why the editor refuses `value` for `key` beyond its schema (what ChangeConfiguration refuses
// for the same key); none when it takes it.
std::optional<std::string> valueRefusal(std::string_view key, const nlohmann::ordered_json& value) {
    // The key is compared without a leading slash, the form changeConfig passes in.
    if (!isMeasurandList(key) || !value.is_string()) return std::nullopt;
    const std::string_view list = value.get_ref<const std::string&>();
    // An empty list names no measurand and is accepted; splitting it would yield one empty name to
    // look up.
    if (list.empty()) return std::nullopt;
    for (const auto& piece : splitAll(std::string(list), ',')) {
        const std::string_view name = trimmed(piece);
        if (!ocpp::MeterValuesRequest::MeterValueList::SampledValue::allowedMeasurandUnit(name))
            return "'" + std::string(key) + "': '" + std::string(name.substr(0, 50)) +
                   "' is no measurand of this charger";
    }
    return std::nullopt;
}

// The ports from `first` to `last`, both included.
struct PortRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    // Both ends count: 8080 to 8082 overlaps 8082 to 8083, since 8080 <= 8083 and 8082 <= 8082,
    // but not 8083 to 8084.
    bool overlaps(const PortRange& other) const { return first <= other.last && other.first <= last; }
};

std::string rangeText(const PortRange& range) {
    return range.first == range.last ? std::to_string(range.first)
                                     : std::to_string(range.first) + " to " + std::to_string(range.last);
}

// Why the listener ports that `stored` changes could not all be opened at the next start: a
// changed port that is 0 (any free port, not the one the operator's clients know), that leaves
// no room for the ports its listener takes, or whose ports another listener takes.
std::vector<std::string> portRefusals(const std::vector<ListenerPort>& listeners, const framework::ConfigBase& config,
                                      const std::map<std::string, nlohmann::ordered_json, std::less<>>& stored) {
    // The range a listener would have after the change: a posted value goes before the configured
    // one. So two listeners that swap ports in one post are judged by the result, not by the ports
    // they hold now. A value that is no integer gives no range and takes no part in the
    // comparison.
    const auto rangeOf = [&](const ListenerPort& listener) -> std::optional<PortRange> {
        const auto it = stored.find(listener.key);
        const auto value = it != stored.end() ? it->second : config.getValue(listener.key);
        if (!value.is_number_integer()) return std::nullopt;
        const auto first = value.get<std::int64_t>();
        // A span below 1 counts as one port; port 8080 with span 3 gives 8080 to 8082.
        return PortRange{first, first + std::max(listener.span, 1) - 1};
    };
    std::vector<std::string> out;
    for (const auto& listener : listeners) {
        // Only ports in this post are judged, so a conflict already in the configuration does not
        // block a change to something else.
        if (!stored.contains(listener.key)) continue;
        const auto range = rangeOf(listener);
        if (!range) continue;
        const std::string prefix = "'" + listener.key + "' cannot be " + std::to_string(range->first) + ": ";
        if (range->first == 0) {
            out.push_back(prefix + "its listener needs a port of its own, not any free one");
            continue;
        }
        // Tests the last port, not the first: 65535 alone fits, but with span 2 the range would
        // end at 65536.
        if (range->last > std::numeric_limits<std::uint16_t>::max()) {
            out.push_back(prefix + "its listener takes the ports " + rangeText(*range) + ", beyond 65535");
            continue;
        }
        for (const auto& other : listeners) {
            // A listener would overlap itself. When two changed ports clash, both are reported,
            // each from its own side.
            if (other.key == listener.key) continue;
            const auto taken = rangeOf(other);
            if (taken && taken->overlaps(*range))
                out.push_back(prefix + "'" + other.key + "' takes the port" +
                              (taken->first == taken->last ? " " : "s ") + rangeText(*taken));
        }
    }
    return out;
}

}  // namespace

// The sources are tried from the most to the least explicit: a single display is 0, then the
// "display" field, then the sender's address, then the debug key, and 0 if nothing matches.
int ScarnelSitePages::displayIndex(const Scarnel& server, const net::HttpRequest& request) {
    if (server._nofDisplays == 1) return 0;
    const auto& args = request.args();
    // A sign or blank fails the digit test, so "-1" is not taken as an index; the request then
    // goes on to the address rules, as it does for a number beyond int.
    if (const auto* display = first(args, "display"); display && allDigits(*display)) {
        const auto value = decimalInteger(*display);
        if (value && *value <= std::numeric_limits<int>::max()) return static_cast<int>(*value);
    }
    const std::string& peer = request.client();
    if (!peer.empty() && server._hmi2Ip && peer == *server._hmi2Ip) return 1;
    // The virtual debug key, pressed from an address that is none of the known controller and
    // display addresses, goes to all displays. An unset address compares as empty text, which
    // cannot match because the peer was found non-empty before.
    if (const auto* button = first(args, "Button");
        button && checkedUtf8(*button) == domain::ButtonEvent::E_VIRT_DEBUG_KEY && !peer.empty() &&
        peer != server._controllerIp.value_or("") && peer != server._hmi1Ip.value_or("") &&
        peer != server._hmi2Ip.value_or(""))
        return domain::ButtonEvent::ALL_DISPLAYS;
    return 0;
}

// Text that decimalInteger reads becomes a JSON number and anything else stays a text, so "1234"
// gives 1234 and "04AB" gives "04AB".
nlohmann::ordered_json ScarnelSitePages::rfidIdTag(const std::string& value) {
    if (const auto number = decimalInteger(value)) return *number;
    return value;
}

std::string ScarnelSitePages::renderAfterAuthPost(Scarnel& server, net::HttpRequest& request) {
    // The null pointer tells the commands that nobody can answer later. Those that would defer
    // test it first: the stop and plug commands redirect at once, and a password change throws.
    // The check below guards that rule for commands added later.
    auto result = dispatch(server, request, nullptr);
    if (std::holds_alternative<net::NotDoneYet>(result))
        throw std::logic_error("a deferred command needs the asynchronous entry");
    return std::get<std::string>(std::move(result));
}

net::HttpRenderResult ScarnelSitePages::renderAfterAuthPostAsync(
    Scarnel& server, const std::shared_ptr<net::HttpRequest>& request) {
    // The same request goes in twice: as a reference for the work done now, and as a shared
    // pointer that a deferred answer keeps alive.
    return dispatch(server, *request, request);
}

net::HttpRenderResult ScarnelSitePages::dispatch(Scarnel& server, net::HttpRequest& request,
                                                 const std::shared_ptr<net::HttpRequest>& shared) {
    // The plug action and the certificate handling run before the command row is chosen, so they
    // take effect even when the post also carries a command. The plug's answer is shown only if no
    // row matches.
    std::shared_ptr<PlugActionAnswer> plugAnswer;
    if (server.isChargeBoxRole()) {
        plugAnswer = _processPlugControlRequest(server, request);
        if (auto* certificates = server.pncCertificates()) certificates->processPostRequest(request);
    }
    const auto& args = request.args();
    const int display = displayIndex(server, request);
    auto& router = server.router();
    auto& system = server.system();
    const int row = selectedRow(args);
    switch (row) {
        case 1: {
            domain::Rfid record;
            // The tag as sent, cut and with its control characters escaped: a display terminal
            // sends it without a login, so its line goes to the outside log. What no card
            // holds goes no further.
            const bool read = nonEmpty(args, "rfid");
            // The pointer is not null: selectedRow picks this row only if one of the two fields
            // has a value. "rfid" goes first if both do.
            const std::string& text = checkedUtf8(*first(args, read ? "rfid" : "rfidString"));
            const bool card = domain::isCardIdTag(text);
            std::string line = card ? std::string() : std::string("refused, no card id: ");
            if (read) {
                record.idTag = rfidIdTag(text);
                line = "HMI: " + line + domain::loggableIdTag(framework::valueText(record.idTag));
            } else {
                record.idTag = text;
                line = "Scarnel: " + line + "'" + domain::loggableIdTag(text) + "'";
            }
            record.display = display;
            // A refused tag is still logged below, with the refusal in its line; it just never
            // reaches the router.
            if (card) router.send(record);
            if (read)
                server.outsideLog().log(framework::LogLevel::Info, "HMI", request.client(), line);
            else
                server.logger().info(line);
            break;
        }
        case 2: {
            auto runner = server.commandRunner();
            // The runner is a parameter, so the coroutine's frame shares ownership of it until the
            // command has ended, long after this handler has returned.
            auto job = [](std::shared_ptr<hal::CommandRunner> r) -> asio::awaitable<void> {
                std::vector<std::string> argv = {"systemctl", "restart", "LAN"};
                co_await r->run(std::move(argv));
            };
            auto task = framework::Task::create(server.loop(), job(std::move(runner)), "NetworkRestart");
            server.taskReferences().registerTask(task);
            // Answers with a page of its own instead of the redirect, as the restart and reboot
            // commands do.
            return _renderRestart("Network settings", "the Network settings are now being updated");
        }
        case 3: {
            domain::ButtonEvent record;
            record.event = checkedUtf8(*first(args, "Button"));
            record.display = display;
            router.send(record);
            break;
        }
        case 4:
            router.send(framework::LoggerClearAllMsg{});
            break;
        case 5:
            server.warningLogger().info(std::string("Manual Warning"));
            break;
        case 6:
            startLogSnapshot(server);
            break;
        case 7:
            router.send(domain::ResetRCDMsg{});
            break;
        case 8:
            router.send(framework::ShutdownRequestMsg{
                .bHardReset = false, .issuer = "Scarnel", .reason = framework::ShutdownReasons::SOFT_REBOOT_REQUESTED});
            return _renderRestart("Restart", "hit refresh after device restarted");
        case 9:
            router.send(framework::ShutdownRequestMsg{
                .bHardReset = true, .issuer = "Scarnel", .reason = framework::ShutdownReasons::HARD_REBOOT_REQUESTED});
            return _renderRestart("Reboot", "hit refresh after device rebooted");
        case 10: {
            auto& cpc = system.chargePointController();
            // Collected before the stop, because the call may already change the states and the
            // list would then miss the sessions to wait for.
            std::vector<std::string> stopping;
            for (const auto& session : cpc.getAllSessions())
                if (domain::isIn(session->state, domain::Sessions::TRANSACTION_RUNNING_STATES))
                    stopping.push_back(session->sessionId);
            cpc.stopAllTransactions();
            // Without a shared request, or with nothing running, there is nothing to wait for and
            // the redirect follows at once.
            if (!shared || stopping.empty()) break;
            return answerWhenStopped(server, shared, std::move(stopping));
        }
        case 11:
        case 12:
            // One call serves both rows: 11 sets the disruption, 12 lifts it. If OCPP is off or
            // its state is unknown, the command does nothing but redirect.
            if (server.ocppEnabled().value_or(false))
                system.ocppController().setDisruptedForDebug(row == 11);
            break;
        case 13:
            system.chargePointController().removeOldSessions();
            break;
        case 14:
            router.send(domain::ClearCustomImages{.clearWhiteLabelImages = true});
            break;
        case 15:
            router.send(domain::ClearCustomImages{.clearPromotionImages = true});
            break;
        case 16:
            router.send(tarn::SystemCheckMsg{.checkType = domain::SystemCheckType::VELKAR_VOLTAGE_CHECK});
            break;
        case 17:
            router.send(framework::ResetStatisticsMsg{});
            break;
        case 18:
            return changeConfig(server, request, shared);
        case 19:
            if (const auto error = storeWhitelist(server, *first(args, "whitelist"))) {
                // The page again with the reason and the text as typed, as the editor refuses.
                request.setResponseCode(400);
                return renderTrainwhitelist(server, request,
                                            {.message = "Not saved: " + *error, .text = *first(args, "whitelist")});
            }
            break;
        case 20: {
            const auto parts = splitAll(first(args, "AmbientLight") ? *first(args, "AmbientLight") : "", ';');
            // Parts beyond the second are ignored: "10;20;30" gives the channels 10 and 20.
            if (parts.size() < 2)
                throw std::invalid_argument("AmbientLight needs two values separated by ';'");
            domain::AmbientLightSensorMessage record;
            // Both readings are converted before the message is sent, so a bad second value sends
            // nothing.
            record.channel0 = channelReading(parts[0]);
            record.channel1 = channelReading(parts[1]);
            router.send(record);
            break;
        }
        case 21: {
            domain::YappiProfilingMsg record;
            record.action = domain::ProfilerActions::START;
            const std::string* list = first(args, "StartProfiling");
            record.processList = splitAll(list ? checkedUtf8(*list) : std::string(), ',');
            if (const auto* name = first(args, "RecordingName")) record.recordingName = checkedUtf8(*name);
            router.send(record);
            break;
        }
        case 22: {
            domain::YappiProfilingMsg record;
            record.action = domain::ProfilerActions::STOP;
            const std::string* list = first(args, "StopProfiling");
            record.processList = splitAll(list ? checkedUtf8(*list) : std::string(), ',');
            router.send(record);
            break;
        }
        // Catches its own errors and answers with the bare message as the body, where other
        // commands let them rise to the rendered error page.
        case 23:
            try {
                const std::string& text = checkedUtf8(*first(args, "cpState"));
                domain::CPStates state{};
                if (!boost::describe::enum_from_string(text.c_str(), state))
                    throw std::invalid_argument("'" + text + "' is not a valid CPStates");
                const std::string* plug = first(args, "plugName");
                if (!plug) throw std::invalid_argument("plugName is missing");
                router.send(domain::CpStateMessage{.cpState = state, .plugName = checkedUtf8(*plug)});
            } catch (const std::exception& e) {
                request.setResponseCode(500);
                request.setHeader("Location", request.uri());
                return std::string(e.what());
            }
            break;
        default:
            // A plug action alone: its answer.
            if (plugAnswer) return answerPlugAction(server, request, shared, plugAnswer);
            break;
    }
    return redirect(request);
}

net::HttpRenderResult ScarnelSitePages::answerPlugAction(Scarnel& server, net::HttpRequest& request,
                                                         const std::shared_ptr<net::HttpRequest>& shared,
                                                         const std::shared_ptr<PlugActionAnswer>& answer) {
    // The controller may have answered already, inside the call to actionOnPlug; then no later
    // step is needed.
    if (answer->answer) return plugActionPage(server, request, *answer);
    if (!shared) return redirect(request);
    // The controller answers after its check, at the latest after its own time limit.
    answer->later = [this, s = &server, alive = server.aliveToken(), req = shared, plug = answer->plug,
                     action = answer->action](const std::string& given) {
        if (!alive.lock() || !Scarnel::_isRequestAlive(*req)) return;
        std::string body;
        try {
            body = plugActionPage(*s, *req, {.plug = plug, .action = action, .answer = given});
        } catch (const std::exception& e) {
            // The request is already deferred, so an exception leaving here would leave it without
            // an answer; it becomes the error page instead.
            body = renderError(*req, 500, e.what());
        }
        req->write(body);
        req->finish();
    };
    return net::NotDoneYet{};
}

std::string ScarnelSitePages::plugActionPage(Scarnel& server, net::HttpRequest& request, const PlugActionAnswer& answer) {
    // Acceptance returns to the page by redirect; any other answer shows the plug page with status
    // 409 and a line made of action, plug and answer.
    if (answer.answer == domain::ACTION_RESPONSE::ACCEPTED_RESPONSE) return redirect(request);
    request.setResponseCode(409);
    return renderPlugControl(server, request,
                             answer.action + " on " + answer.plug + ": " + answer.answer.value_or("no answer"));
}

// Starts the action and returns the record that its callback fills in. Null means nothing was
// started: no "action" field, or a plug that the table does not know.
std::shared_ptr<ScarnelSitePages::PlugActionAnswer> ScarnelSitePages::_processPlugControlRequest(
    Scarnel& server, net::HttpRequest& request) {
    const std::string& path = checkedUtf8(request.path());
    static const std::string prefix = "/plugcontrol/";
    const auto at = path.find(prefix);
    // Browsers send the form's action percent-encoded.
    const std::string plug = at == std::string::npos ? std::string() : net::urlDecode(path.substr(at + prefix.size()));
    const auto& args = request.args();
    const std::string* action = first(args, "action");
    if (!action) return nullptr;
    if (!server.system().plugTable().contains(plug)) return nullptr;
    const std::string& name = checkedUtf8(*action);
    domain::UserPtr user;
    if (name == domain::PLUG_ACTION::REMOTE_START_ACTION) user = std::make_shared<domain::User>(std::string("Scarnel"));
    auto answer = std::make_shared<PlugActionAnswer>(PlugActionAnswer{.plug = plug, .action = name});
    // The first answer counts (a remote start is accepted early, then answered again).
    std::function<void(const std::string&)> onAnswer = [answer](const std::string& given) {
        // Later answers are dropped, so `later` runs at most once and the request is not finished
        // twice.
        if (answer->answer) return;
        answer->answer = given;
        // An answer given during actionOnPlug finds no `later` yet and is only stored, for
        // answerPlugAction to read. Otherwise the function is moved out and the member cleared
        // before the call, since a moved-from std::function need not be empty.
        if (auto later = std::move(answer->later)) {
            answer->later = nullptr;
            later(given);
        }
    };
    // Stays empty for actions outside the error list; only those listed read the two form fields
    // below.
    std::function<domain::ErrorActionParameters()> errorParameters;
    const auto& errors = domain::PLUG_ACTION::WEB_UI_ERROR_ACTIONS;
    if (std::find(errors.begin(), errors.end(), name) != errors.end()) {
        domain::ErrorActionParameters parameters;
        if (const std::string* code = first(args, "ErrorCode")) {
            const std::string& text = checkedUtf8(*code);
            int value = 0;
            if (allDigits(text)) {
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                // A code too large for int becomes 0, the same as one that is not made of digits.
                if (error != std::errc() || end != text.data() + text.size()) value = 0;
            }
            parameters.errorCode = value;
        }
        // An HTML checkbox without a value of its own sends "on" when ticked and nothing when not,
        // so an absent field leaves the default.
        if (const std::string* persistent = first(args, "PersistentError"))
            parameters.persistent = checkedUtf8(*persistent) == "on";
        errorParameters = [parameters] { return parameters; };
    }
    server.system().chargePointController().actionOnPlug(
        name, plug, user, domain::ActionCallback(std::move(onAnswer), std::move(errorParameters)));
    return answer;
}

// Splits at the commas before it looks at quotes, so a token cannot contain a comma. "'AB12', 34"
// gives the text AB12 and the number 34. At the first bad piece it stops with `error` set, and
// `readSoFar` keeps what came before it.
std::optional<nlohmann::ordered_json> ScarnelSitePages::parseWhitelist(const std::string& text,
                                                                       std::string& error,
                                                                       nlohmann::ordered_json& readSoFar) {
    readSoFar = nlohmann::ordered_json::array();
    for (const auto& cut : splitAll(text, ',')) {
        // Blanks around a token are the list's layout ("'AB12', 'CD34'"), not part of it.
        const std::string_view piece = trimmed(cut);
        // Empty pieces are skipped, so a trailing comma does no harm and an empty text gives an
        // empty list, which is valid.
        if (piece.empty()) continue;
        if (piece.front() == '\'' && piece.back() == '\'') {
            // The size test covers a piece that is a single quote: it is its own front and back,
            // and size - 2 would wrap around.
            readSoFar.push_back(std::string(piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string_view()));
            continue;
        }
        const auto number = decimalInteger(piece);
        if (!number) {
            error = framework::quotedText(std::string(piece)) + " is neither a text in single quotes nor a whole number";
            return std::nullopt;
        }
        readSoFar.push_back(*number);
    }
    return readSoFar;
}

// Returns none on success and otherwise the reason, which dispatch shows above the text as typed.
// Parsing errors and a refusal by the configuration take the same path.
std::optional<std::string> ScarnelSitePages::storeWhitelist(Scarnel& server, const std::string& value) {
    std::string error;
    nlohmann::ordered_json read;
    auto list = parseWhitelist(checkedUtf8(value), error, read);
    if (list) {
        try {
            server.config().setValue(WHITELIST_PATH, *list);
            return std::nullopt;
        } catch (const framework::ConfigError& e) {
            error = e.what();
        }
    }
    // `read` holds the tokens up to the bad piece, so the log line shows how far the parser came.
    server.logger().info("!!!! WHITELIST NOT SAVED (" + framework::reprText(read) + "), exception: " + error);
    return error;
}

// Local time with two digits per part and a resolution of one second, so two snapshots started
// within the same second get the same final name.
std::string ScarnelSitePages::snapshotName(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%y%m%d-%H%M%S", &local);
    return std::string("Log_Snapshot_") + text + ".zip";
}

// Returns as soon as the task is created, so the operator's redirect does not wait for the
// packing.
void ScarnelSitePages::startLogSnapshot(Scarnel& server) {
    auto builder = logArchiveBuilder_;
    auto clock = wallClock_;
    // Made at the first snapshot and kept for later ones; with a pool of its own, the packing does
    // not take workers from the shared pool that derives the passwords.
    if (!snapshotPool_) snapshotPool_ = std::make_shared<framework::WorkerPool>(1);
    auto job = [](std::function<std::string(const std::string&)> build,
                  std::function<std::chrono::system_clock::time_point()> now,
                  std::shared_ptr<framework::WorkerPool> pool) -> asio::awaitable<void> {
        const std::string name = snapshotName(now());
        std::cout << "run with generateLogBackup on " << name << std::endl;
        // Packed under a name of its own, then renamed into place: an archive under the final
        // name is always whole, also when two snapshots of one second run at once.
        const std::string part = "." + name + ".part-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++snapshotCounter);
        // Runs on the pool, so it captures copies and touches neither the server nor the pages.
        // The rename stays within the directory the builder wrote to.
        std::function<std::string()> pack = [build, part, name] {
            const std::filesystem::path written = build(part);
            std::error_code ec;
            std::filesystem::rename(written, written.parent_path() / name, ec);
            if (ec) {
                std::filesystem::remove(written, ec);
                throw std::runtime_error("cannot move the log snapshot into place: " + ec.message());
            }
            return (written.parent_path() / name).string();
        };
        co_await pool->run<std::string>(std::move(pack));
    };
    auto task = framework::Task::create(server.loop(), job(std::move(builder), std::move(clock), snapshotPool_),
                                        "LogSnapshot");
    task->addDoneCallback(&framework::handleTaskResultShouldStop);
    server.taskReferences().registerTask(task);
}

// Works in stages: find the store, check each posted entry, check the ports together, and only
// then write. A change without a password is written and answered here; one with a password goes
// on in a coroutine.
net::HttpRenderResult ScarnelSitePages::changeConfig(Scarnel& server, net::HttpRequest& request,
                                                     const std::shared_ptr<net::HttpRequest>& shared) {
    // configIDs: the server's own store, and the charge box's view a meter-control root holds.
    std::map<std::string, framework::ConfigBase*, std::less<>> stores;
    stores.emplace(configId(server.config()), &server.config());
    const framework::ConfigBase* readOnly = nullptr;
    try {
        readOnly = &server.system().zarvelConfig();
        // A null store marks the configuration as known but read-only. If it has the same id as
        // the server's own, emplace keeps the first entry, so that one stays writable.
        stores.emplace(configId(*readOnly), nullptr);
    } catch (const domain::WebSystemMemberMissing&) {
    }
    std::vector<std::pair<std::string, std::string>> fields;
    std::string id;
    bool haveId = false;
    for (const auto& [name, values] : request.args()) {
        if (values.empty()) continue;
        const std::string& key = checkedUtf8(name);
        // The field that selected the command is no configuration entry, and neither is the id.
        if (key == "change-config") continue;
        if (key == "configId") {
            id = checkedUtf8(values.front());
            haveId = true;
            continue;
        }
        fields.emplace_back(key, checkedUtf8(values.front()));
    }
    // A missing and an empty id both end at the same error page as an unknown one.
    const auto store = haveId && !id.empty() ? stores.find(id) : stores.end();
    if (store == stores.end()) return renderError(request, 500, "Missing or invalid configId");
    if (!store->second) throw framework::ConfigError("the charge box's configuration is read-only here");
    auto& config = *store->second;

    // An entry is changed at the level of the page the form came from: what the service-level
    // page shows read-only stays so for a hand-made post. Nothing is written while any posted
    // entry is refused; the page comes back with the reasons.
    const auto view = configViewOf(server, request.path());
    const std::string_view level = view && !view->fullAccess ? framework::ConfigAttributes::SERVICE_PERMISSION
                                                             : framework::ConfigAttributes::PERMISSION;
    std::map<std::string, framework::ConfigBranch, std::less<>> branches;
    for (auto& item : config.getConfigItems()) branches.emplace(std::move(item.path), std::move(item.branch));
    std::vector<ConfigChange> changes;
    std::vector<std::string> refused;
    std::map<std::string, nlohmann::ordered_json, std::less<>> stored;
    bool anyHash = false;
    for (auto& [name, value] : fields) {
        const auto it = branches.find(name);
        if (it == branches.end()) continue;
        const auto* permission = it->second.get(level);
        // An entry with no permission for this level, or one that is not a text, gets "" and is
        // refused below as not writable.
        const std::string perm = permission && permission->is_string() ? permission->get<std::string>() : "";
        // The entries are looked up under the posted name, but the later steps use the key without
        // its leading slash.
        std::string key = name.front() == '/' ? name.substr(1) : name;
        if (perm != framework::ConfigAttributes::READ_WRITE_PERMISSION &&
            perm != framework::ConfigAttributes::WRITE_PERMISSION) {
            refused.push_back("'" + key + "' cannot be changed on this page");
            continue;
        }
        const bool writeOnly = perm == framework::ConfigAttributes::WRITE_PERMISSION;
        // The page never shows a write-only value: a row saved empty was left as it is, and so
        // is its secret (the central system's key, the hub's secret, the service password).
        if (writeOnly && value.empty()) continue;
        // The password skips the conversion and its checks: what was typed is not what gets
        // stored, since the flow below replaces it with the derived form first.
        const bool hash = writeOnly && key.find(Scarnel::SERVICE_PASSWORD_KEY) != std::string::npos;
        if (!hash) {
            try {
                auto converted = config.storableValue(key, nlohmann::ordered_json(value));
                if (auto why = valueRefusal(key, converted)) {
                    refused.push_back(std::move(*why));
                    continue;
                }
                // The converted values serve the port check alone; applyChanges hands the posted
                // text to the configuration.
                stored.insert_or_assign(key, std::move(converted));
            } catch (const framework::ConfigError& e) {
                refused.emplace_back(e.what());
                continue;
            }
        }
        anyHash = anyHash || hash;
        changes.push_back({std::move(key), std::move(value), hash});
    }
    // Runs after the loop because it needs the posted ports together; within the loop, a port
    // would be compared with one that the same post is about to change.
    for (auto& why : portRefusals(server.listenerPorts(), config, stored)) refused.push_back(std::move(why));
    if (!refused.empty()) {
        std::string reasons;
        for (const auto& reason : refused) reasons += (reasons.empty() ? "" : "; ") + reason;
        // Without a view there is no editor page to return to, so the reasons go to the plain
        // error page.
        if (!view) return renderError(request, 400, reasons);
        request.setResponseCode(400);
        ConfigView shown = *view;
        shown.message = "Not saved: " + reasons;
        return renderConfig(server, request, std::move(shown));
    }
    if (!anyHash) {
        applyChanges(config, changes);
        return redirect(request);
    }
    // The derivation takes a coroutine, which needs shared ownership of the request. The throw
    // comes before anything is written.
    if (!shared) throw std::logic_error("a password change needs the asynchronous entry");
    // The derivations run on the worker pool; the answer follows once the stored form is set.
    auto flow = [](ScarnelSitePages* self, Scarnel* s, std::weak_ptr<bool> alive,
                   std::shared_ptr<net::HttpRequest> req, framework::ConfigBase* cfg,
                   std::vector<ConfigChange> list) -> asio::awaitable<void> {
        std::string body;
        try {
            // Passwords are derived before the first write, so a failed derivation leaves the
            // configuration as it was. The server is checked before each one, as it may have gone
            // during the last.
            for (auto& change : list) {
                if (!change.hash) continue;
                if (!alive.lock()) co_return;
                std::string stored = co_await s->derivePasswordHash(change.value);
                change.value = std::move(stored);
            }
            if (!alive.lock()) co_return;
            applyChanges(*cfg, list);
            body = redirect(*req);
        } catch (const std::exception& e) {
            if (!alive.lock()) co_return;
            body = self->renderError(*req, 500, e.what());
        }
        // Checked after the changes are stored: a client that hung up gets no answer, but its
        // change stays in effect.
        if (!Scarnel::_isRequestAlive(*req)) co_return;
        req->write(body);
        req->finish();
    };
    asio::co_spawn(server.loop().executor(),
                   flow(this, &server, server.aliveToken(), shared, &config, std::move(changes)), asio::detached);
    return net::NotDoneYet{};
}

// Writes in the order given and undoes nothing: if setValue throws, the entries before it stay
// written. That is why changeConfig does its checks before it calls this.
void ScarnelSitePages::applyChanges(framework::ConfigBase& config, const std::vector<ConfigChange>& changes) {
    for (const auto& change : changes) config.setValue(change.key, nlohmann::ordered_json(change.value));
}

}  // namespace uiweb
