/*
 * Talks to one LEM DCBM meter in HTTP and JSON, as coroutines on the Loop. Requests go through
 * send, which turns transport failures into LemDcbmTransportError; the operations then sort the
 * status code into a result, a refusal with the meter's text, or that same exception. Paths other
 * than the version probe begin with version_, so decideAPIVersion has to run first for a meter
 * that serves only V1. The poll task and the callers share current_: the task asks for that
 * record's transaction and writes the reading into the same object.
 */
#include "mid/lemdcbm/LemDcbmMeter.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/DateTimeHelpers.hpp"
#include "framework/util/JsonParse.hpp"
#include "net/HttpClient.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace mid {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

// The meter's text in an error answer ({"error": "..."}), else the status line.
std::string errorText(const net::HttpResponse& response) {
    // A body that is no JSON comes back discarded, so it is no object and the status line is used:
    // status 503 with reason "Service Unavailable" gives "HTTP 503 Service Unavailable".
    auto body = framework::parseJson<Json>(response.body, false);
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_string()) return it->get<std::string>();
    }
    return "HTTP " + std::to_string(response.status) +
           (response.reason.empty() ? "" : " " + response.reason);
}

net::HttpClientOptions clientOptions() {
    net::HttpClientOptions options;
    options.timeout = LemDcbmMeter::REQUEST_TIMEOUT;
    return options;
}

}  // namespace

// http_ is built from url_ because url has been moved from by then. This needs url_ declared
// before http_ in the class, since members are initialised in declaration order.
LemDcbmMeter::LemDcbmMeter(framework::Loop& loop, std::string url, std::vector<std::string> plugs)
    : loop_(loop), url_(std::move(url)), plugs_(std::move(plugs)),
      http_(std::make_unique<net::HttpClient>(loop, url_, clientOptions())),
      logger_(framework::getLogger("LemDcbmMeter")) {}

// The poll coroutine works on members of this object, so it is cancelled before they are
// destroyed.
LemDcbmMeter::~LemDcbmMeter() {
    stopPolling();
}

// The strings are taken by value because callers create the awaitable in one statement and await
// it in the next; a reference to a temporary would dangle by the time the body runs. Only
// HttpTransportError is translated, other exceptions pass through unchanged.
asio::awaitable<net::HttpResponse> LemDcbmMeter::send(std::string method, std::string path,
                                                      std::string body) {
    try {
        auto exchange = http_->request(std::move(method), std::move(path), std::move(body),
                                       "application/json");
        co_return co_await std::move(exchange);
    } catch (const net::HttpTransportError& e) {
        throw LemDcbmTransportError(e.what());
    }
}

asio::awaitable<Json> LemDcbmMeter::getJson(std::string path) {
    // Copy for the error texts, since path is moved into the request.
    const std::string shown = path;
    auto exchange = send("GET", std::move(path));
    const auto response = co_await std::move(exchange);
    if (response.status != 200)
        throw LemDcbmTransportError("GET " + url_ + shown + ": unexpected answer " +
                                    errorText(response));
    auto body = framework::parseJson<Json>(response.body, false);
    // Only the syntax is checked here. Valid JSON of another shape, such as a bare list, passes,
    // so each caller checks the shape itself.
    if (body.is_discarded())
        throw LemDcbmTransportError("GET " + url_ + shown + ": malformed answer (no JSON)");
    co_return body;
}

asio::awaitable<std::string> LemDcbmMeter::decideAPIVersion() {
    // Only a meter that serves neither path ("not found" for both) has the wrong version. A
    // transport failure and any other HTTP error (a meter still booting answers 503) go to the
    // caller, which tries again: a meter not ready yet is no wrong version.
    for (const auto& version : {DEFAULT_PATH_V2, DEFAULT_PATH_V1}) {
        auto exchange = send("GET", version + "/device");
        const auto response = co_await std::move(exchange);
        if (response.status == 200) {
            // Stored only on success: after an exception or VERSION_ERROR the earlier prefix stays
            // in use. V2 is asked first, so a meter that serves both paths ends with V2.
            version_ = version;
            co_return version;
        }
        if (response.status != 404)
            throw LemDcbmTransportError("GET " + url_ + version + "/device: unexpected answer " +
                                        errorText(response));
    }
    co_return VERSION_ERROR;
}

asio::awaitable<std::vector<LemDcbmErrorEntry>> LemDcbmMeter::getAllErrors() {
    Json status;
    // Only the reading is covered by this try. A refused connection, a 503 and a body that is no
    // JSON all become the one no-connection entry, while the shape checks below throw to the
    // caller.
    try {
        auto reading = getJson(prefixed("/status"));
        status = co_await std::move(reading);
    } catch (const LemDcbmTransportError& e) {
        logger_->debug("LEM DCBM %s: status not read: %s", url_, e.what());
        co_return std::vector<LemDcbmErrorEntry>{LemDcbmErrors::NO_CONNECTION_TO_DEVICE};
    }
    std::vector<LemDcbmErrorEntry> entries;
    // Appends one entry for each name in the list under key. A missing or null key adds nothing,
    // but a value that is no list, or an element that is no string, throws.
    auto collect = [&](const char* key, auto fromName) {
        auto it = status.find(key);
        if (it == status.end() || it->is_null()) return;
        if (!it->is_array()) throw LemDcbmTransportError("status: " + std::string(key) + " is no list");
        for (const auto& name : *it) {
            if (!name.is_string())
                throw LemDcbmTransportError("status: " + std::string(key) + " holds no names");
            entries.push_back(fromName(name.get<std::string>()));
        }
    };
    // find on a value that is no object just gives end, so without this check a bare list would
    // read as a meter with no errors.
    if (!status.is_object()) throw LemDcbmTransportError("status: expected an object");
    collect("errors", &LemDcbmErrors::fromName);
    collect("status", &LemDcbmStatus::fromName);
    co_return entries;
}

asio::awaitable<std::pair<std::string, std::string>> LemDcbmMeter::getDeviceInformation() {
    auto reading = getJson(prefixed("/device"));
    const auto device = co_await std::move(reading);
    // A missing or null field becomes an empty text, so callers must expect either half of the
    // pair to be empty; a value of another type throws.
    auto textOf = [&](const char* key) -> std::string {
        auto it = device.find(key);
        if (it == device.end() || it->is_null()) return {};
        if (!it->is_string()) throw LemDcbmTransportError("device: " + std::string(key) + " is no text");
        return it->get<std::string>();
    };
    if (!device.is_object()) throw LemDcbmTransportError("device: expected an object");
    co_return std::pair{textOf("serial_number"), textOf("public_key")};
}

asio::awaitable<bool> LemDcbmMeter::isTransactionOngoing() {
    auto reading = getJson(prefixed("/status"));
    const auto status = co_await std::move(reading);
    auto it = status.is_object() ? status.find("transaction_ongoing") : status.end();
    // A missing or non-boolean flag throws instead of reading as false, so an incomplete status is
    // not mistaken for an idle meter.
    if (it == status.end() || !it->is_boolean())
        throw LemDcbmTransportError("status: transaction_ongoing missing");
    co_return it->get<bool>();
}

asio::awaitable<MeterResult<Json>> LemDcbmMeter::startTransaction(LegalStartRequest request) {
    // The alternative held by the variant picks the toJson overload. The caller thus decides which
    // set of fields is sent, while version_ decides only the path, and the two have to match.
    const Json body = std::visit([](const auto& r) { return toJson(r); }, request);
    auto exchange = send("POST", prefixed("/transactions"), body.dump());
    const auto response = co_await std::move(exchange);
    if (response.status == 200 || response.status == 201) {
        auto answer = framework::parseJson<Json>(response.body, false);
        if (answer.is_discarded())
            throw LemDcbmTransportError("start: malformed answer (no JSON)");
        co_return MeterResult<Json>{std::move(answer), std::nullopt};
    }
    // A 4xx is the meter's refusal and comes back as a value with its text. Other codes, such as
    // 500, are thrown, because they do not say whether the start was accepted.
    if (response.status >= 400 && response.status < 500)
        co_return MeterResult<Json>{std::nullopt, errorText(response)};
    throw LemDcbmTransportError("start: unexpected answer " + errorText(response));
}

asio::awaitable<std::optional<LegalLastTransactionResponse>> LemDcbmMeter::getTransaction(
    std::optional<std::string> transactionId) {
    // The id is encoded before it joins the path; without an id the segment is the fixed word
    // "latest".
    const std::string path =
        prefixed("/transactions/" + (transactionId ? pathSegment(*transactionId) : "latest"));
    auto exchange = send("GET", path);
    const auto response = co_await std::move(exchange);
    // Only the meter's own "not found" means it has no such transaction.
    if (response.status == 404) co_return std::nullopt;
    if (response.status != 200)
        throw LemDcbmTransportError("GET " + url_ + path + ": unexpected answer " +
                                    errorText(response));
    auto body = framework::parseJson<Json>(response.body, false);
    // An unparsable body needs no check of its own: the discarded value is no object, so
    // transactionFromJson throws invalid_argument, which is turned into a transport error here.
    try {
        co_return transactionFromJson(body);
    } catch (const std::invalid_argument& e) {
        throw LemDcbmTransportError("GET " + url_ + path + ": malformed answer: " + e.what());
    }
}

asio::awaitable<MeterResult<LegalLastTransactionResponse>> LemDcbmMeter::stopTransaction(
    std::string transactionId) {
    const std::string path = prefixed("/transactions/" + pathSegment(transactionId) + "/stop");
    auto exchange = send("POST", path, "{}");
    const auto response = co_await std::move(exchange);
    if (response.status == 200) {
        auto body = framework::parseJson<Json>(response.body, false);
        try {
            co_return MeterResult<LegalLastTransactionResponse>{transactionFromJson(body),
                                                                std::nullopt};
        } catch (const std::invalid_argument& e) {
            throw LemDcbmTransportError("POST " + url_ + path + ": malformed answer: " + e.what());
        }
    }
    // A 404 lands here too, so stopping an unknown transaction gives an error text, unlike
    // getTransaction, which answers none.
    if (response.status >= 400 && response.status < 500)
        co_return MeterResult<LegalLastTransactionResponse>{std::nullopt, errorText(response)};
    throw LemDcbmTransportError("POST " + url_ + path + ": unexpected answer " +
                                errorText(response));
}

asio::awaitable<MeterResult<std::string>> LemDcbmMeter::getOcmf(std::string transactionId) {
    const std::string path = prefixed("/transactions/" + pathSegment(transactionId) + "/ocmf");
    auto exchange = send("GET", path);
    // Not const, unlike the other responses, so that the body can really be moved out. It is
    // passed on unparsed, which keeps the OCMF text exactly as received.
    auto response = co_await std::move(exchange);
    if (response.status == 200)
        co_return MeterResult<std::string>{std::move(response.body), std::nullopt};
    if (response.status >= 400 && response.status < 500)
        co_return MeterResult<std::string>{std::nullopt, errorText(response)};
    throw LemDcbmTransportError("GET " + url_ + path + ": unexpected answer " +
                                errorText(response));
}

// Failures are thrown, so the optional holds a value whenever this returns, even if the logbook is
// empty.
asio::awaitable<std::optional<LogbookResponse>> LemDcbmMeter::getLogbookEntries() {
    auto reading = getJson(prefixed("/logbook"));
    const auto body = co_await std::move(reading);
    try {
        co_return logbookFromJson(body);
    } catch (const std::invalid_argument& e) {
        throw LemDcbmTransportError("logbook: malformed answer: " + std::string(e.what()));
    }
}

asio::awaitable<void> LemDcbmMeter::setTimeOnDevice() {
    const Json body{{"time", isoUtc(loop_.wallSeconds())}};
    auto exchange = send("PUT", prefixed("/time"), body.dump());
    const auto response = co_await std::move(exchange);
    // 204 is a success without a body; nothing in the answer is read in either case.
    if (response.status != 200 && response.status != 204)
        throw LemDcbmTransportError("time: unexpected answer " + errorText(response));
}

asio::awaitable<void> LemDcbmMeter::activateNTPonDevice(NtpSettings settings) {
    const Json body{{"ntp_server", settings.NTPip},
                    {"ntp_port", settings.NTPport},
                    {"sync_period", settings.syncPeriod}};
    auto exchange = send("PUT", prefixed("/ntp"), body.dump());
    const auto response = co_await std::move(exchange);
    if (response.status != 200 && response.status != 204)
        throw LemDcbmTransportError("ntp: unexpected answer " + errorText(response));
}

// A null record is replaced by a fresh one, so current_ can be dereferenced, and its empty
// midTransactionId keeps pollLoop idle. Readers that hold the former record see no further updates
// once a request already under way has ended.
void LemDcbmMeter::setCurrentPollData(domain::EichrechtTransactionDataPtr record) {
    current_ = record ? std::move(record) : std::make_shared<domain::EichrechtTransactionData>();
}

// Does nothing while a poll task runs. Otherwise the failure mark is cleared, so the first failure
// of the new run is logged again.
void LemDcbmMeter::startPolling() {
    if (isPolling()) return;
    pollFailing_ = false;
    pollTask_ = framework::Task::create(loop_, pollLoop(), "LemDcbmMeter@" + url_ + "-PollTask");
}

// May be called repeatedly or without a task. Once the handle is dropped, isPolling is false at
// once, even if the cancelled coroutine has yet to unwind.
void LemDcbmMeter::stopPolling() {
    if (pollTask_) pollTask_->cancel();
    pollTask_.reset();
}

std::size_t LemDcbmMeter::requestsInFlight() const {
    return http_->inFlight();
}

// A task that ended by itself counts as not polling, which lets startPolling create a new one
// although the old handle is still held.
bool LemDcbmMeter::isPolling() const {
    return pollTask_ && !pollTask_->done();
}

// Runs until it is cancelled or an exception other than the two caught below escapes. It sleeps
// before each request, so the first reading comes at least one POLL_INTERVAL after the start.
// Requests do not overlap: a slow answer simply delays the next round.
asio::awaitable<void> LemDcbmMeter::pollLoop() {
    for (;;) {
        co_await loop_.sleep(POLL_INTERVAL);
        // The local pointer keeps this record alive across the co_await, even if
        // setCurrentPollData swaps current_ meanwhile. The answer is then written to the record it
        // was requested for, not to the new one.
        const auto record = current_;
        if (!record || record->midTransactionId.empty()) continue;
        try {
            auto reading = getTransaction(record->midTransactionId);
            const auto transaction = co_await std::move(reading);
            if (!transaction) {
                // Replaced, or its memory reset: the record keeps its last reading.
                if (!pollFailing_)
                    logger_->warning("LEM DCBM %s: the meter knows no transaction %s, its readings stop",
                                     url_, record->midTransactionId);
                // Set after the check above, so a run of "not found" answers warns once. The loop
                // keeps asking, and only the power is cleared; energies and times stay.
                pollFailing_ = true;
                record->power = 0.0;
                continue;
            }
            // Logged only on the first answer after a failure, which is why the mark is cleared
            // after this line.
            if (pollFailing_) logger_->info("LEM DCBM %s: readings come again", url_);
            pollFailing_ = false;
            // The record may have been replaced meanwhile: only its own transaction counts.
            if (transaction->transaction_id == record->midTransactionId)
                applyReading(*record, *transaction);
        } catch (const LemDcbmTransportError& e) {
            if (!pollFailing_) logger_->warning("LEM DCBM %s: reading failed: %s", url_, e.what());
            pollFailing_ = true;
            // No power is known while the meter gives no reading.
            record->power = 0.0;
        } catch (const std::invalid_argument& e) {
            // getTransaction already turns its own invalid_argument into a transport error, so
            // this branch is for one raised while the reading is applied to the record.
            if (!pollFailing_) logger_->warning("LEM DCBM %s: reading not usable: %s", url_, e.what());
            pollFailing_ = true;
            record->power = 0.0;
        }
    }
}

void LemDcbmMeter::applyReading(domain::EichrechtTransactionData& record,
                                const LegalLastTransactionResponse& reading) {
    const auto& value = reading.meter_value;
    const auto& sample = value.sample_value;
    // The record holds Wh: an energy_import of 1.5 in "kWh" is stored as 1500. Any other unit text
    // is taken as Wh already.
    const double factor = sample.energy_unit == "kWh" ? 1000.0 : 1.0;
    // Converted before the first write to the record, so a timestamp that makes the conversion
    // throw leaves the old reading whole.
    const double time = framework::DateTimeHelpers::isoToTimestamp(value.timestamp_stop);
    record.transactionEnergy = sample.energy_import * factor;
    record.currentEnergy = sample.energy_import_total_stop * factor;
    // The end values follow each reading, so the record holds a usable end state even if no later
    // reading arrives.
    record.endEnergy = record.currentEnergy;
    record.currentTimestamp = time;
    record.endTimestamp = time;
    record.transactionRunningTime = value.transaction_duration;
    // Power counts only for an intermediate reading, and a missing flag is taken as intermediate.
    // A power of 12 is kept with the flag true or absent, but becomes 0 with the flag false; a
    // missing power also gives 0.
    record.power = value.intermediate_read.value_or(true) ? sample.power.value_or(0.0) : 0.0;
}

std::string LemDcbmMeter::isoUtc(double epochSeconds) {
    using namespace std::chrono;
    // Rounding to whole milliseconds comes first so that a carry reaches the seconds: 59.9996 s
    // becomes 60000 ms and prints as 00:01:00.000.
    const auto millis = static_cast<std::int64_t>(std::llround(epochSeconds * 1000.0));
    const sys_time<milliseconds> t{milliseconds{millis}};
    // floor rounds down before 1970 as well, so the time of day is not negative: -1 ms gives
    // 1969-12-31T23:59:59.999Z.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{t - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()),
                  int(hms.subseconds().count()));
    return text;
}

std::string LemDcbmMeter::pathSegment(const std::string& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char would be undefined for isalnum and would index
    // kHex out of range. A slash would otherwise split the path: "a/b" becomes "a%2Fb", as 0x2F
    // gives the digits 2 and F.
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace mid
