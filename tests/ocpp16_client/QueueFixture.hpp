#pragma once
// A request handler on virtual time with its own work directory, a router whose file writes are
// captured (and, on request, carried out by the real file writer), captured log lines, and fakes
// of the protocol client's side of a request: an issuer whose deferred chain ends with a chosen
// outcome code, and a dispatcher that hands requests over, refuses them or answers at once.

#include "domain/Session.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ocpp::testing {

struct LogLine {
    framework::LogLevel level;
    std::string text;
};

class CapturedLog : public framework::LogHandler {
  public:
    void handle(const framework::LogRecord& record) override {
        lines.push_back({record.level, std::string(record.text)});
    }
    bool contains(std::string_view text) const {
        for (const auto& line : lines)
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : lines)
            if (line.text.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<LogLine> lines;
};

// The protocol client's dispatcher as the queue expects it: called with the record, returns
// whether it handed the request over, and makes the record's deferred result fire once with the
// record when the answer comes (answer()), possibly before it returns (Mode::AnswerAtOnce).
class FakeDispatcher {
  public:
    enum class Mode { HandOver, Refuse, AnswerAtOnce, Throw };
    Mode mode = Mode::HandOver;
    std::vector<OCPPRequestPtr> calls;
    std::vector<double> callTimes;
    framework::Loop* loop = nullptr;

    Dispatcher fn() {
        return [this](const OCPPRequestPtr& request) { return dispatch(request); };
    }
    bool dispatch(const OCPPRequestPtr& request) {
        calls.push_back(request);
        if (loop) callTimes.push_back(loop->monotonic());
        if (mode == Mode::Throw) throw std::runtime_error("connection object broken");
        if (mode == Mode::Refuse || !request->defer) return false;
        if (mode == Mode::AnswerAtOnce) answer(request);
        return true;
    }
    // The answer arrives: the record goes down its deferred chain.
    static void answer(const OCPPRequestPtr& request) { request->defer->callback(request); }
    // The connection gives no answer: the failure is noted on the record, which then goes down
    // its deferred chain all the same.
    static void fail(const OCPPRequestPtr& request) {
        request->setError("RindaelError", "connection lost");
        request->status = OCPPRequest::NO_ANSWER;
        request->defer->callback(request);
    }
};

// An issuer's deferred result: its callbacks receive the record; the last returns `outcome`.
struct FakeIssuer {
    std::string outcome{OCPPRequestHandler::COMPLETE};
    std::vector<std::string> answered;

    framework::Deferred make() {
        framework::Deferred d;
        d.addCallback([this](std::any value) -> std::any {
            if (auto* request = std::any_cast<OCPPRequestPtr>(&value))
                answered.push_back((*request)->uuidRequest);
            if (outcome == "<none>") return {};
            if (outcome == "<failure>") throw std::runtime_error("issuer failed");
            return outcome;
        });
        return d;
    }
};

inline std::filesystem::path uniqueTempDir(std::string_view tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                       (info ? std::string(info->test_suite_name()) + "." + info->name() : "x");
    for (char& c : name)
        if (c == '/') c = '_';
    return std::filesystem::temp_directory_path() / name;
}

inline MessagePtr stopMessage(Json transactionId = "", std::string idTag = "TAG1") {
    auto m = std::make_shared<StopTransactionRequest>();
    m->transactionId() = std::move(transactionId);
    m->idTag() = std::move(idTag);
    m->timestamp() = "2024-05-01T10:00:00Z";
    m->meterStop() = 1200;
    m->reason() = "Local";
    return m;
}
inline MessagePtr meterMessage(Json transactionId = "") {
    auto m = std::make_shared<MeterValuesRequest>();
    m->connectorId() = 1;
    m->transactionId() = std::move(transactionId);
    MeterValuesRequest::MeterValueList list;
    list.timestamp() = "2024-05-01T10:00:00Z";
    MeterValuesRequest::MeterValueList::SampledValue value;
    value.value() = "1234";
    value.measurand() = "Energy.Active.Import.Register";
    value.unit() = "Wh";
    list.sampledValue() = Value::List{Value(value)};
    m->meterValue() = Value::List{Value(list)};
    return m;
}
inline MessagePtr startMessage(std::string idTag = "TAG1") {
    auto m = std::make_shared<StartTransactionRequest>();
    m->connectorId() = 1;
    m->idTag() = std::move(idTag);
    m->meterStart() = 1000;
    m->timestamp() = "2024-05-01T09:00:00Z";
    return m;
}
inline MessagePtr statusMessage(int connectorId, std::string status = "Available") {
    auto m = std::make_shared<StatusNotificationRequest>();
    m->connectorId() = connectorId;
    m->status() = std::move(status);
    m->errorCode() = "NoError";
    return m;
}
inline MessagePtr heartbeatMessage() {
    return std::make_shared<HeartbeatRequest>();
}
inline std::shared_ptr<domain::Session> session(std::string id) {
    auto s = std::make_shared<domain::Session>();
    s->sessionId = std::move(id);
    s->plug = "Plug1";
    return s;
}

class QueueFixture : public ::testing::Test {
  protected:
    QueueFixture() : dir(uniqueTempDir("ocpp-queue")), root((reset(dir), dir)) {
        ::unsetenv("ZARVEL_WORK_DIR");
        env.reactor = &loop;
        router.registerLocalHandler<framework::WriteToFile>(
            [this](const framework::WriteToFile& w) { writes.push_back(w); });
        mail = framework::Task::create(loop, router.getMailProcessorLoop());
        framework::getLogger("OCPP")->addHandler(log);
        dispatcher.loop = &loop;
    }
    ~QueueFixture() override {
        handler.reset();
        mail->cancel();
        loop.runReady();
        framework::getLogger("OCPP")->removeHandler(log);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static void reset(const std::filesystem::path& path) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }

    // Default file of the work directory.
    std::string storageFile() const { return (dir / "data/openRequests.json").string(); }

    // Builds the handler (reading the file) with handling paused, so that nothing is dispatched
    // until a test resumes it or runs a pass itself.
    OCPPRequestHandler& make(int maxOpen = 1000, int batch = 100, bool paused = true,
                             std::string file = {}) {
        handler = std::make_unique<OCPPRequestHandler>(env, router, framework::getLogger("OCPP"),
                                                       maxOpen, batch, std::move(file));
        if (paused) handler->stopRequestHandling();
        loop.runReady();
        return *handler;
    }
    // The real file writer carries out the writes of this router.
    void withFileWriter() { writer.emplace(router); }

    OCPPRequestPtr add(MessagePtr message, NewRequestOptions options = {}) {
        if (!options.dispatcher) options.dispatcher = dispatcher.fn();
        return handler->newRequest(std::move(message), issuer.make(), std::move(options)).first;
    }
    std::vector<std::string> queueIds() const {
        std::vector<std::string> ids;
        for (const auto& r : handler->getRequests()) ids.push_back(r->uuidRequest);
        return ids;
    }
    std::string lastWrite() const { return writes.empty() ? std::string() : writes.back().data; }

    std::filesystem::path dir;
    framework::Paths::ScopedRoot root;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Environment env;
    framework::Router router{loop};
    framework::TaskPtr mail;
    std::optional<framework::ZarvelFileWriter> writer;
    std::vector<framework::WriteToFile> writes;
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    FakeDispatcher dispatcher;
    FakeIssuer issuer;
    std::unique_ptr<OCPPRequestHandler> handler;
};

}  // namespace ocpp::testing
