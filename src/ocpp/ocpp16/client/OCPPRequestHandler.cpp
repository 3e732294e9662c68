#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/EnvironmentVariables.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/Uuid4.hpp"
#include "domain/Session.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ocpp {

namespace {

using Status = OCPPRequest::Status;

// The outcome code an issuer's chain ended with, when it is a text.
std::optional<std::string_view> outcomeText(const std::any& result) {
    if (const auto* text = std::any_cast<std::string>(&result)) return std::string_view(*text);
    if (const auto* view = std::any_cast<std::string_view>(&result)) return *view;
    return std::nullopt;
}

std::string describeOutcome(const std::any& result) {
    if (!result.has_value()) return "None";
    if (auto text = outcomeText(result)) return std::string(*text);
    if (const auto* failure = std::any_cast<framework::Failure>(&result))
        return "[Failure instance: " + failure->type() + ": " + failure->what() + "]";
    return std::string("<value of type ") + result.type().name() + ">";
}

// A queued request a newer equivalent one may take over: one not sent yet, or to go again. A
// call on its way and an outcome being mapped (an unanswered call's, say, whose issuer queues
// the next one meanwhile) belong to the request that was called; their id is taken out next.
bool waitsToGo(OCPPRequest::Status status) {
    return status != OCPPRequest::CALLED && status != OCPPRequest::NO_ANSWER &&
           status != OCPPRequest::COMPLETED && status != OCPPRequest::ERROR_INTERNAL;
}

}  // namespace

OCPPRequestHandler::OCPPRequestHandler(framework::Environment& environment,
                                       framework::Router& router,
                                       std::shared_ptr<framework::Logger> logger_,
                                       int maxOpenOCPPOfflineRequests,
                                       int openOfflineRequestsClearanceBatchSize,
                                       std::string storageFile)
    : environment_(environment),
      _router(router),
      logger(std::move(logger_)),
      _maxOpenOCPPOfflineRequests(maxOpenOCPPOfflineRequests),
      _openOfflineRequestsClearanceBatchSize(openOfflineRequestsClearanceBatchSize),
      self_(std::make_shared<OCPPRequestHandler*>(this)) {
    if (environment_.reactor == nullptr)
        throw std::invalid_argument("OCPPRequestHandler: the environment has no loop");
    if (!logger) throw std::invalid_argument("OCPPRequestHandler: no logger");
    _requestHandlingActive = std::make_unique<framework::AsyncEvent>(*environment_.reactor);
    _resumed = std::make_unique<framework::AsyncEvent>(*environment_.reactor);
    startRequestHandling();
    _requestHandlingLoop = framework::Task::create(*environment_.reactor, _requestQueueTaskFunc(),
                                                   std::string(OCPP_REQUEST_HANDLE_TASK_NAME));
    _requestHandlingLoop->addDoneCallback(framework::handleTaskResultEndlessRunning);
    storageFile_ = storageFile.empty() ? framework::EnvironmentVariables::getZarvelWorkDir() +
                                             "/data/openRequests.json"
                                       : std::move(storageFile);
    journalFile_ = storageFile_ + ".journal";
    _readFile();
}

OCPPRequestHandler::~OCPPRequestHandler() {
    // Completions not yet written must not come back after a restart.
    if (fileWritePending_ || journalUnflushedSince_) {
        try {
            if (fileWritePending_) _writeFile();
            flushJournal(true);
        } catch (const std::exception& e) {
            framework::logError(*logger, "!!! COULD NOT WRITE {}: {} !!!", storageFile_, e.what());
        }
    }
    self_.reset();
    // Unhooks the loop from the event and the timers while both still exist.
    if (_requestHandlingLoop) _requestHandlingLoop->cancel();
}

bool OCPPRequestHandler::isRequestHandlingActive() const {
    return _requestHandlingActive->is_set();
}

void OCPPRequestHandler::handleArchivedRequests() {}

// ---------------------------------------------------------------------------------------------
// Creation and outcomes

std::pair<OCPPRequestPtr, bool> OCPPRequestHandler::newRequest(
    MessagePtr message, std::optional<framework::Deferred> dCaller, NewRequestOptions options) {
    SharedId uuidReq = uuid4();
    const bool dispatchNow = options.dispatcher && options.noQueue;
    auto request = std::make_shared<OCPPRequest>(
        std::move(dCaller), uuidReq, std::move(message), options.priority,
        std::move(options.dispatcher), std::move(options.transaction), options.persistent);
    addRequest(request, std::move(uuidReq), options.f);
    if (dispatchNow && !triggerRequestCallback(request->uuidRequest)) return {request, false};
    if (request->status == OCPPRequest::OPEN && request->dispatch) _wakeUp();
    return {request, true};
}

void OCPPRequestHandler::_wakeUp() {
    if (isRequestHandlingActive()) _resumed->set();
}

void OCPPRequestHandler::linkOutcome(framework::Deferred& dCaller, const SharedId& uuid) {
    // On the issuer's chain itself (no second deferred per request): the outcome, a failure
    // included, ends here, and the chain goes on with none, also when its mapping fails.
    // Captures a chain entry keeps in place: a handle and the queue's own copy of the id.
    dCaller.addBoth(
        [weak = std::weak_ptr<OCPPRequestHandler*>(self_), uuid](std::any result) -> std::any {
            const auto self = weak.lock();
            if (!self) return {};
            try {
                (*self)->answeredRequest(result, uuid.view());
            } catch (const std::exception& e) {
                framework::logError(*(*self)->logger,
                                    "!!! OUTCOME OF OCPP-Request {} NOT MAPPED: {} !!!",
                                    uuid.view(), e.what());
            }
            return {};
        });
}

std::pair<bool, std::string> OCPPRequestHandler::addRequest(const OCPPRequestPtr& newRequest,
                                                            SharedId uuidNewReq,
                                                            const UpdateFunc& updateFunc,
                                                            bool writeFile) {
    if (!newRequest) throw std::invalid_argument("addRequest: no request");
    const bool mayTakeOver = updateFunc && newRequest->reqMsg;
    if (mayTakeOver && _openRequests.contains(uuidNewReq))
        return {false, "Request already in queue"};

    if (mayTakeOver) {
        const RecordClass* cls = &newRequest->reqMsg->recordClass();
        std::optional<Json> newKey;
        // A snapshot: the update function may change the queue.
        std::vector<OCPPRequestPtr> snapshot;
        snapshot.reserve(_openRequests.size());
        for (const auto& entry : _openRequests) snapshot.push_back(entry.second);
        for (const OCPPRequestPtr& queued : snapshot) {
            if (!waitsToGo(queued->status) || !queued->reqMsg ||
                &queued->reqMsg->recordClass() != cls)
                continue;
            if (!newKey) newKey = updateFunc(*newRequest->reqMsg);
            if (updateFunc(*queued->reqMsg) == *newKey) {
                newRequest->uuidRequest = queued->uuidRequest;
                uuidNewReq = queued->uuidRequest;
                break;
            }
        }
    }

    // Stored before its outcome is linked, so that a deferred result that has fired already
    // finds its request.
    // The key shares the request's own copy of the id when it is the same text.
    auto [entry, inserted] = _openRequests.try_emplace(
        newRequest->uuidRequest == uuidNewReq ? newRequest->uuidRequest : std::move(uuidNewReq),
        newRequest);
    if (!inserted) {
        // Without a takeover the id was queued already (one lookup for the usual new request).
        if (!mayTakeOver) return {false, "Request already in queue"};
        entry->second = newRequest;
    }
    // Its readings wait in one block each (a queue of many readings holds little).
    if (newRequest->reqMsg) newRequest->reqMsg->compact();
    if (newRequest->defer) linkOutcome(*newRequest->defer, entry->first);
    // The bound holds while the link is down too (no pass runs then); the request just queued
    // is the newest and goes last.
    if (writeFile && static_cast<long long>(_openRequests.size()) > _maxOpenOCPPOfflineRequests)
        _tidyUpRequestQueue();
    if (writeFile) _writeFile();
    return {true, std::string()};
}

void OCPPRequestHandler::answeredRequest(const std::any& result, std::string_view uuidReq) {
    const auto it = _openRequests.find(uuidReq);
    if (it == _openRequests.end()) {
        framework::logInfo(*logger, "***  OCPP-Request {} ALREADY HANDLED OR UNKNOWN ***", uuidReq);
        return;
    }
    OCPPRequestPtr req = it->second;
    req->bDispatchRunning = false;
    const auto code = outcomeText(result);
    // Every outcome frees the link for the requests held back meanwhile: left PENDING they would
    // stop every pass at themselves.
    if (code == COMPLETE) {
        _updateRequestStates(OCPPRequest::PENDING, OCPPRequest::OPEN);
        req->status = OCPPRequest::COMPLETED;
        _openRequests.erase(uuidReq);
        // Written by the next pass at the latest: a drain of many stored requests writes once
        // per pass, not once per request.
        _scheduleFileWrite();
        _wakeUpForTheNext();
    } else if (code == RETRY) {
        _updateRequestStates(OCPPRequest::PENDING, OCPPRequest::OPEN);
        req->status = OCPPRequest::RETRYING;
        req->dispatch = nullptr;
        _scheduleFileWrite();
    } else if (code == ERROR) {
        _updateRequestStates(OCPPRequest::PENDING, OCPPRequest::OPEN);
        _openRequests.erase(uuidReq);
        // Also for a request of this run: a dropped request must not come back after a restart.
        _writeFile();
        _wakeUpForTheNext();
    } else {
        req->status = OCPPRequest::ERROR_INTERNAL;
        framework::logInfo(
            *logger,
            "!!!  UNEXPECTED RETURN VALUE {} IN REQUEST-HANDLER, SET REQUEST {} TO DELETE !!!",
            describeOutcome(result), uuidReq);
    }
}

bool OCPPRequestHandler::triggerRequestCallback(std::optional<std::string_view> uuidReq) {
    if (!uuidReq) return false;
    const auto it = _openRequests.find(*uuidReq);
    if (it == _openRequests.end()) return false;
    // Held here: an answer inside the dispatcher may take the request out of the queue.
    OCPPRequestPtr req = it->second;
    if (req->status == OCPPRequest::CALLED || !req->dispatch) return false;
    req->bDispatchRunning = true;
    const Status oldState = req->status;
    bool handedOver = false;
    try {
        handedOver = Dispatcher(req->dispatch)(req);
    } catch (...) {
        req->bDispatchRunning = false;
        throw;
    }
    if (handedOver) {
        ++req->handOvers;
        if (req->status == oldState && req->bDispatchRunning) {
            req->bMutateMsgAllowed = false;
            req->status = OCPPRequest::CALLED;
        }
        return true;
    }
    req->status = OCPPRequest::PENDING;
    req->bMutateMsgAllowed = true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Queries and updates

std::vector<OCPPRequestPtr> OCPPRequestHandler::getRequests(const RequestFilter& filter) const {
    std::vector<OCPPRequestPtr> result;
    for (const auto& [key, req] : _openRequests) {
        if (filter.uuidReq && req->uuidRequest != *filter.uuidReq) continue;
        if (filter.status && req->status != *filter.status) continue;
        if (filter.sessionId && req->sessionId != *filter.sessionId) continue;
        if (filter.transactionId && req->ocppTransactionId != *filter.transactionId) continue;
        if (filter.messageType && (!req->reqMsg || !filter.messageType->isInstance(*req->reqMsg)))
            continue;
        if (filter.bOfflineRequest && !req->bOfflineRequest) continue;
        if (filter.bMutateMsgAllowed && req->bMutateMsgAllowed != *filter.bMutateMsgAllowed)
            continue;
        result.push_back(req);
        if (filter.onlyFirstMatch) break;
    }
    return result;
}

bool OCPPRequestHandler::removeRequest(const OCPPRequestPtr& oCPPRequest) {
    const bool queued = oCPPRequest && _openRequests.contains(oCPPRequest->uuidRequest);
    const bool removed = takeOut(oCPPRequest);
    if (queued && removed) _writeFile();
    return removed;
}

bool OCPPRequestHandler::takeOut(const OCPPRequestPtr& oCPPRequest) {
    if (!oCPPRequest) return true;
    if (oCPPRequest->status == OCPPRequest::CALLED) return false;
    if (_openRequests.contains(oCPPRequest->uuidRequest)) {
        oCPPRequest->status = OCPPRequest::COMPLETED;
        _openRequests.erase(oCPPRequest->uuidRequest);
    }
    return !_openRequests.contains(oCPPRequest->uuidRequest);
}

void OCPPRequestHandler::deleteOfflineRequests() {
    for (const OCPPRequestPtr& req : getRequests({.bOfflineRequest = true})) {
        if (!removeRequest(req))
            framework::logInfo(*logger, "    [i] FAILED TO DELETE REQUEST: {} ", req->toString());
    }
}

void OCPPRequestHandler::reDispatchOffloadedRequests() {
    const bool held = std::any_of(_openRequests.begin(), _openRequests.end(), [](const auto& e) {
        return e.second->status == OCPPRequest::PENDING;
    });
    _updateRequestStates(OCPPRequest::PENDING, OCPPRequest::OPEN);
    if (held) _wakeUp();
}

void OCPPRequestHandler::_wakeUpForTheNext() {
    // A backlog keeps its pace; a few requests go one after the other as each is answered.
    if (!_openRequests.empty() && _openRequests.size() <= MAX_OPEN_OCPP_REQUESTS_TO_SPEEDUP)
        _wakeUp();
}

void OCPPRequestHandler::_updateRequestStates(Status oldStatus, Status newStatus) {
    for (auto& [key, req] : _openRequests) {
        if (req->status == oldStatus) req->status = newStatus;
    }
}

bool OCPPRequestHandler::updateOCPPRequestDefer(const OCPPRequestPtr& oCPPRequest,
                                                std::optional<framework::Deferred> dCaller) {
    if (!oCPPRequest) return false;
    if (oCPPRequest->defer && !oCPPRequest->defer->called()) return false;
    if (!dCaller) return false;
    linkOutcome(*dCaller, oCPPRequest->uuidRequest);
    oCPPRequest->defer = std::move(dCaller);
    return true;
}

std::pair<bool, std::string> OCPPRequestHandler::updateOCPPRequest(
    const std::string& uuidReq, std::optional<framework::Deferred> dCaller, Dispatcher dispatcher,
    bool resetState) {
    const auto it = _openRequests.find(uuidReq);
    if (it == _openRequests.end()) return {false, "has not key"};
    OCPPRequestPtr currentReq = it->second;
    if (currentReq->status == OCPPRequest::CALLED) return {false, "request is being sent"};
    if (!updateOCPPRequestDefer(currentReq, std::move(dCaller)))
        return {false, "deferred result not replaceable"};
    currentReq->dispatch = std::move(dispatcher);
    if (resetState) currentReq->status = OCPPRequest::OPEN;
    return {true, "good"};
}

bool OCPPRequestHandler::updateOCPPRequestMsg(const OCPPRequestPtr& oCPPRequest, MessagePtr message,
                                              std::optional<framework::Deferred> dCaller) {
    if (!oCPPRequest) return false;
    if (getRequests({.uuidReq = oCPPRequest->uuidRequest}).empty() &&
        !oCPPRequest->bMutateMsgAllowed)
        return false;
    if (!updateOCPPRequestDefer(oCPPRequest, std::move(dCaller))) return false;
    oCPPRequest->reqMsg = std::move(message);
    if (oCPPRequest->reqMsg) oCPPRequest->reqMsg->compact();
    return true;
}

bool OCPPRequestHandler::updateTransactionIdOnOCPPRequestsMessages(const std::string& sessionId,
                                                                   const Json& newTransactionId,
                                                                   Dispatcher dispatcher) {
    if (!OCPProtocol::isValidOCPPTransactionId(newTransactionId)) return false;
    for (auto& [key, req] : _openRequests) {
        if (req->sessionId != sessionId || !req->reqMsg) continue;
        Value* messageId = req->reqMsg->find("transactionId");
        if (messageId == nullptr) continue;
        if (isOwnClassIn(TRANSACTION_RELATED_MESSAGES, *req->reqMsg) && req->bMutateMsgAllowed) {
            req->ocppTransactionId = newTransactionId;
            *messageId = Value(newTransactionId);
            if (const auto stored = storedIds_.find(key); stored != storedIds_.end())
                stored->second.version = 0;  // a new version at the next write
        }
        if (dispatcher) req->dispatch = dispatcher;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Processing loop

void OCPPRequestHandler::startRequestHandling() {
    _requestHandlingActive->set();
    _resumed->set();
}

void OCPPRequestHandler::stopRequestHandling() {
    _requestHandlingActive->clear();
    // No pass runs while paused: what the last passes left unwritten goes now.
    writeStoredRequests();
}

void OCPPRequestHandler::writeStoredRequests() {
    if (fileWritePending_) _writeFile();
    flushJournal(true);
}

boost::asio::awaitable<void> OCPPRequestHandler::_requestQueueTaskFunc() {
    // A wake-up already on its way when the handler goes (a resume, a timeout) still resumes
    // this frame: it must not touch the handler then, so every wait is followed by this check.
    const std::weak_ptr<OCPPRequestHandler*> alive = self_;
    for (;;) {
        co_await _requestHandlingActive->wait();
        if (alive.expired()) co_return;
        // Cleared before the pass: a wake-up during it (a request queued or answered meanwhile)
        // runs the next pass at once.
        _resumed->clear();
        const std::size_t noRequests = _openRequests.size();
        // One failing pass (a dispatcher or an issuer's update that throws) must not end the
        // handling of every later request: the error is logged and the loop goes on.
        try {
            // Removals go to the journal at most once per pass; their flush waits while a drain
            // goes on, up to one interval.
            const bool removals = fileWritePending_;
            if (removals) _writeFile();
            flushJournal(!removals);
            if (static_cast<long long>(noRequests) >= _maxOpenOCPPOfflineRequests)
                _tidyUpRequestQueue();
            _processOpenRequests();
        } catch (const std::exception& e) {
            framework::logError(*logger, "!!! REQUEST HANDLING PASS FAILED: {} !!!", e.what());
        } catch (...) {
            framework::logError(*logger, "!!! REQUEST HANDLING PASS FAILED: unknown error !!!");
        }
        (void)co_await _resumed->wait(noRequests > MAX_OPEN_OCPP_REQUESTS_TO_SPEEDUP
                                          ? OPEN_REQUEST_INTERVAL_FAST
                                          : OPEN_REQUEST_INTERVAL);
        if (alive.expired()) co_return;
    }
}

void OCPPRequestHandler::_processOpenRequests() {
    // Priority order, highest first, ties in queue order: one walk over the queue, then a stable
    // counting sort over the distinct priorities (few in practice), so a pass stays linear in
    // the queue length.
    struct Entry {
        const SharedId* key;
        OCPPRequest* request;
        int priority;
    };
    const std::size_t n = _openRequests.size();
    if (n == 0) return;
    std::vector<Entry> queued;
    queued.reserve(n);
    std::vector<int> priorities;  // distinct, descending
    for (const auto& entry : _openRequests) {
        const int p = entry.second->priority;
        queued.push_back(Entry{&entry.first, entry.second.get(), p});
        if (priorities.empty() || p != priorities.back()) {
            auto pos = std::lower_bound(priorities.begin(), priorities.end(), p, std::greater<>());
            if (pos == priorities.end() || *pos != p) priorities.insert(pos, p);
        }
    }
    std::vector<Entry> sorted;
    if (priorities.size() == 1) {
        sorted = std::move(queued);
    } else {
        std::vector<std::size_t> start(priorities.size() + 1, 0);
        std::vector<std::uint32_t> bucket(n);
        for (std::size_t i = 0; i < n; ++i) {
            bucket[i] =
                static_cast<std::uint32_t>(std::lower_bound(priorities.begin(), priorities.end(),
                                                            queued[i].priority, std::greater<>()) -
                                           priorities.begin());
            ++start[bucket[i] + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        sorted.resize(n);
        for (std::size_t i = 0; i < n; ++i) sorted[start[bucket[i]]++] = queued[i];
    }

    // Raw pointers are safe here: the walk removes only the entry it stands on and refused
    // samples it passed (kept alive by refusedSamples), and ends at the first dispatch, after
    // which nothing of the snapshot is touched.
    bool removedAny = false;
    // Sessions and connectors with a transaction message waiting for its retry or for the
    // replay of the file: their later transaction messages wait behind it, so that a
    // transaction's messages, and a connector's across its sessions, go in the order they were
    // made (a new session's StartTransaction never before the last one's StopTransaction).
    std::vector<const std::string*> heldSessions;
    std::vector<int> heldConnectors;
    const auto hold = [&](const OCPPRequest& req) {
        if (req.sessionId) heldSessions.push_back(&*req.sessionId);
        if (req.connectorId) heldConnectors.push_back(*req.connectorId);
    };
    const auto heldBehindRetry = [&](const OCPPRequest& req) {
        if (!req.bTransactionRelated) return false;
        if (req.sessionId && std::any_of(heldSessions.begin(), heldSessions.end(),
                                         [&req](const std::string* s) { return *s == *req.sessionId; }))
            return true;
        return req.connectorId &&
               std::find(heldConnectors.begin(), heldConnectors.end(), *req.connectorId) !=
                   heldConnectors.end();
    };
    // Samples the central system refused, waiting for their retry, and the samples of their
    // session and connector queued behind them (held, in their order). A later message of
    // another kind (the session's stop, the connector's next start) takes them all out and goes:
    // the stop carries the total, a refusal says nothing of the transaction's other messages,
    // and a sample sent after its stop would break the transaction's order.
    std::vector<OCPPRequestPtr> refusedSamples;
    const auto isSample = [](const OCPPRequest& r) {
        return r.reqMsg && isOwnClass<MeterValuesRequest>(*r.reqMsg);
    };
    const auto sameTransactionOrConnector = [](const OCPPRequest& a, const OCPPRequest& b) {
        return (a.sessionId && b.sessionId && *a.sessionId == *b.sessionId) ||
               (a.connectorId && b.connectorId && *a.connectorId == *b.connectorId);
    };
    const auto behindRefusedSample = [&](const OCPPRequest& req) {
        return req.bTransactionRelated &&
               std::any_of(refusedSamples.begin(), refusedSamples.end(),
                           [&](const OCPPRequestPtr& s) { return sameTransactionOrConnector(*s, req); });
    };
    const auto dropRefusedSamplesBefore = [&](const OCPPRequest& req) {
        std::size_t dropped = 0;
        for (auto it = refusedSamples.begin(); it != refusedSamples.end();) {
            if (sameTransactionOrConnector(**it, req) && takeOut(*it)) {
                ++dropped;
                it = refusedSamples.erase(it);
            } else {
                ++it;
            }
        }
        if (dropped == 0) return;
        removedAny = true;
        framework::logInfo(*logger,
                           "    [x] {} MeterValuesRequest DROPPED AFTER A REFUSAL: {} OF SESSION [{}] "
                           "GOES",
                           dropped, req.reqMsg ? req.reqMsg->className() : std::string_view("None"),
                           req.sessionId.value_or("None"));
    };
    const OCPPRequest* again = nullptr;
    bool walkStopped = false;
    for (const Entry& entry : sorted) {
        OCPPRequest& req = *entry.request;
        if (req.status == Status::COMPLETED || req.status == Status::ERROR_INTERNAL) {
            _openRequests.erase(*entry.key);
            removedAny = true;
            continue;
        }
        if (req.status == Status::CALLED || req.status == Status::PENDING) {
            walkStopped = true;
            break;
        }
        if (req.status == Status::RETRYING && req.bTransactionRelated && isSample(req) &&
            req.respMsg && isInstance<Error>(*req.respMsg)) {
            refusedSamples.push_back(_openRequests.find(*entry.key)->second);
            continue;
        }
        if ((req.status == Status::RETRYING || req.status == Status::READ_FROM_FILE) &&
            req.bTransactionRelated) {
            hold(req);
            continue;
        }
        if (req.status == Status::OPEN && req.dispatch && behindRefusedSample(req) &&
            !heldBehindRetry(req)) {
            if (isSample(req)) {
                refusedSamples.push_back(_openRequests.find(*entry.key)->second);
                continue;
            }
            dropRefusedSamplesBefore(req);
        }
        if (req.status == Status::OPEN && req.dispatch && !heldBehindRetry(req)) {
            if (req.bTransactionRelated && again != nullptr) break;
            if (req.bTransactionRelated && req.handOvers > 0) {
                again = &req;
                hold(req);
                continue;
            }
            triggerRequestCallback(req.uuidRequest);
            again = nullptr;
            walkStopped = true;
            break;
        }
    }
    if (again != nullptr && !walkStopped) triggerRequestCallback(again->uuidRequest);
    // A dropped stored request must leave the file too, or a restart would bring it back.
    if (removedAny) _writeFile();
}

// ---------------------------------------------------------------------------------------------
// Tidy-up

void OCPPRequestHandler::logTransactionNotReported(const std::string& where, long long energyWh,
                                                   const std::string& transactionId) {
    framework::logToCharge(framework::chargeLine(
        where, fmt::format("Transaction {}not reported to the central system: {} Wh",
                           transactionId.empty() ? std::string() : transactionId + " ",
                           std::max(0LL, energyWh))));
}

void OCPPRequestHandler::_tidyUpRequestQueue() {
    const std::size_t n = _openRequests.size();
    if (static_cast<long long>(n) <= _maxOpenOCPPOfflineRequests) return;
    framework::logInfo(
        *logger,
        "      [!] STARTING REMOVAL OF OLDEST OCPP REQUESTS INTERNAL LIMIT ({}) EXCEEDED ({})",
        _maxOpenOCPPOfflineRequests, n);

    const std::size_t excess =
        n - static_cast<std::size_t>(std::max(_maxOpenOCPPOfflineRequests, 0));
    const std::size_t goal = std::max(
        excess, static_cast<std::size_t>(std::max(_openOfflineRequestsClearanceBatchSize, 0)));
    std::vector<OCPPRequestPtr> snapshot;
    snapshot.reserve(n);
    for (const auto& entry : _openRequests) snapshot.push_back(entry.second);

    std::size_t handled = 0;
    std::size_t succeeded = 0;
    const auto take = [&](const OCPPRequestPtr& r) {
        ++handled;
        const bool ok = takeOut(r);
        succeeded += ok ? 1 : 0;
        return ok;
    };
    const auto isSample = [](const OCPPRequest& r) {
        return r.reqMsg && isOwnClass<MeterValuesRequest>(*r.reqMsg);
    };
    // The sessions' intermediate samples first, oldest first (the stop carries the total), then
    // what is neither a transaction message nor kept (statuses, heartbeats).
    for (int tier = 0; tier < 2 && succeeded < goal; ++tier) {
        for (const OCPPRequestPtr& r : snapshot) {
            if (succeeded >= goal) break;
            if (!_openRequests.contains(r->uuidRequest)) continue;
            const bool match = tier == 0 ? isSample(*r) : !r->bTransactionRelated && !r->bPersistent;
            if (match && r->status != OCPPRequest::CALLED) take(r);
        }
    }
    // Then whole sessions, oldest first, each named with its energy; then the rest.
    framework::OrderedMap<std::string, std::size_t> removeSessionRelatedSuccess;
    framework::OrderedMap<std::string, std::size_t> removeSessionRelatedFail;
    for (const OCPPRequestPtr& r : snapshot) {
        if (succeeded >= goal) break;
        if (!_openRequests.contains(r->uuidRequest)) continue;
        if (!r->bTransactionRelated || !r->reqMsg || !r->sessionId) {
            if (r->status != OCPPRequest::CALLED && r->bPersistent)
                framework::logToWarnings(fmt::format(
                    "OCPP: the queue is full ({} requests): {} of session {} dropped", n,
                    r->reqMsg ? r->reqMsg->className() : std::string_view("None"),
                    r->sessionId.value_or("None")));
            take(r);
            continue;
        }
        const std::string session = *r->sessionId;
        if (removeSessionRelatedSuccess.contains(session) ||
            removeSessionRelatedFail.contains(session))
            continue;
        const auto sessionRelatedRequests = getRequests({.sessionId = session});
        std::optional<long long> meterStart;
        std::optional<long long> meterStop;
        std::string transactionId;
        std::string where;
        for (const OCPPRequestPtr& s : sessionRelatedRequests) {
            if (!s->reqMsg) continue;
            const auto field = [&s](std::string_view name) -> std::optional<long long> {
                const Value* v = s->reqMsg->find(name);
                if (v == nullptr || !v->isJson() || !v->json().is_number()) return std::nullopt;
                return static_cast<long long>(v->json().get<double>());
            };
            if (isOwnClass<StartTransactionRequest>(*s->reqMsg)) meterStart = field("meterStart");
            if (isOwnClass<StopTransactionRequest>(*s->reqMsg)) {
                meterStop = field("meterStop");
                if (const auto id = field("transactionId")) transactionId = std::to_string(*id);
            }
            if (where.empty() && s->transaction && !s->transaction->plug.empty())
                where = s->transaction->plug;
        }
        if (where.empty()) where = fmt::format("Connector {}", r->connectorId.value_or(0));
        bool allRemoved = true;
        for (const OCPPRequestPtr& s : sessionRelatedRequests) allRemoved = take(s) && allRemoved;
        (allRemoved ? removeSessionRelatedSuccess : removeSessionRelatedFail)
            .insert_or_assign(session, sessionRelatedRequests.size());
        if (meterStop) {
            const std::string named = transactionId.empty() ? std::string() : transactionId + " ";
            framework::logToWarnings(fmt::format(
                "OCPP: the queue is full ({} requests): the transaction {}of session {} dropped "
                "with its StopTransaction, {} Wh not reported to the central system",
                n, named, session,
                meterStart ? std::max(0LL, *meterStop - *meterStart) : *meterStop));
            if (meterStart)
                logTransactionNotReported(where, *meterStop - *meterStart, transactionId);
            else
                framework::logToCharge(framework::chargeLine(
                    where, fmt::format("Transaction {}stop not reported to the central system: "
                                       "meter at {} Wh",
                                       named, *meterStop)));
        } else if (meterStart) {
            // Still charging: its stop names the energy (its start is gone).
            framework::logToWarnings(fmt::format(
                "OCPP: the queue is full ({} requests): the transaction of session {} dropped",
                n, session));
        }
    }

    // One write for the whole batch.
    if (succeeded > 0) _writeFile();
    framework::logInfo(
        *logger, "     [!!] HANDLED {} OPEN OCPP REQUESTS TO DELETE FROM QUEUE (SUC/FAIL: {}/{})",
        handled, succeeded, handled - succeeded);
    auto summary = [](const framework::OrderedMap<std::string, std::size_t>& sessions) {
        std::size_t total = 0;
        std::vector<std::string> ids;
        for (const auto& [id, count] : sessions) {
            total += count;
            ids.push_back(framework::quotedText(id));
        }
        return std::pair{total, framework::bracketList(ids)};
    };
    if (!removeSessionRelatedSuccess.empty()) {
        const auto [total, ids] = summary(removeSessionRelatedSuccess);
        framework::logInfo(*logger,
                           "     [!!] {} OF THEM ARE TRANSACTION RELATED REQUESTS SUCCESSFULLY "
                           "REMOVED, SESSION-IDs: {}",
                           total, ids);
    }
    if (!removeSessionRelatedFail.empty()) {
        const auto [total, ids] = summary(removeSessionRelatedFail);
        framework::logInfo(*logger,
                           "  [!!!!!] {} OF THEM ARE TRANSACTION RELATED REQUESTS UNSUCCESSFULLY "
                           "REMOVED, SESSION-IDs: {}",
                           total, ids);
    }
}

}  // namespace ocpp
