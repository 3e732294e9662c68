#pragma once
// The queue of the charge point's outgoing OCPP requests: every request from its creation until
// its outcome is known, in insertion order, handed one at a time (highest priority first) to its
// dispatcher by a processing loop that runs every 5.0 s, or every 0.5 s while more than 5
// requests wait. While the handling runs, a pass also comes at once (after the turn that caused
// it) when the handling is resumed (a connection to the central system was made: its
// BootNotification goes out without a polling delay), when a request is queued, when held-back
// requests are released, and, while at most 5 requests wait, when a request has left the queue
// answered or dropped: a request goes out as soon as the link is free for it, a backlog drains
// at the fast pace. The pass runs after the turn that queued the request, so the answer to a
// central-system request leaves before the requests its handling queued (a
// RemoteStartTransaction's confirmation before its StartTransaction). The outcome comes back on
// the issuer's deferred result: COMPLETE removes the request, RETRY keeps it until the issuer
// re-arms it, ERROR drops it. A transaction message waiting for its retry (or for the replay of
// the file) holds back the later transaction messages of its session and of its connector,
// which go out in the order they were made; but a sample the central system refused holds back
// only the later samples, and the next message of another kind takes those samples out of the
// queue and goes.
//
// Transaction-related and persistent requests are kept in "/data/openRequests.json" under the
// work directory (one JSON object, one member per stored request in queue order) and the
// journal "openRequests.json.journal" beside it (one JSON text per line, in the order of the
// changes): an id alone takes that request out, [id, stored form] puts it in (a new request at
// the end, a changed one in its place). Both go through the process's file writer. While the
// file holds requests, every change is appended to the journal, so a queued request costs its
// own bytes once; the file is rewritten, and the journal emptied in place (ids and forms it
// names are then in the file as they stand, so emptying needs no flush), when no stored request
// is left, when the file holds none (it is then just the new ones), and when the journal grew
// past JOURNAL_COMPACT_BYTES and twice the file. The load applies the journal to the file,
// rewrites the file once when the journal held anything, and hands the requests on as offline
// requests (READ_FROM_FILE) that wait for the protocol client's replay. A file and journal of
// ids alone (an earlier version's) read the same. A new or changed request is flushed to disk
// at once, and so is the journal line of any removal but a MeterValues one: a power cut may
// only make the queue send MeterValues again (readings with their timestamps, which a central
// system takes twice without harm) that were answered in the last OPEN_REQUEST_INTERVAL. Their
// lines are flushed by the first pass that interval after the first unflushed one, by a pass
// with nothing to write, by any other flush, and when the queue pauses or ends; a crash of the
// process alone loses none of them.
//
// The queue holds at most maxOpenOCPPOfflineRequests requests, also while the link is down:
// beyond it, a batch goes, the sessions' intermediate samples first (oldest first), then the
// requests that are neither transaction messages nor kept, then whole sessions, oldest first,
// each named in the charge log with its energy, then the rest; never a request on the wire.
//
// Everything runs on the process's loop; no operation yields, so none needs a lock.

#include "framework/async/Deferred.hpp"
#include "framework/util/OrderedMap.hpp"
#include "ocpp/ocpp16/client/OCPPRequest.hpp"
#include "ocpp/ocpp16/client/RindaelRequestHandler.hpp"
#include "ocpp/ocpp16/client/SharedId.hpp"
#include "ocpp/ocpp16/model/Node.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
class Router;
class Task;
struct Environment;
}  // namespace framework

namespace domain {
struct Session;
}

namespace ocpp {

// A message record class for the instance test of getRequests: a message of a derived class
// counts as one of its bases.
struct MessageType {
    std::string_view name;
    bool (*isInstance)(const Node&) noexcept = nullptr;

    template <class T>
    static MessageType of() noexcept {
        return {T::kClass.name, &ocpp::isInstance<T>};
    }
};

// Maps a message to the key by which a new request takes over an equivalent queued one.
using UpdateFunc = std::function<Json(const Node&)>;

struct NewRequestOptions {
    int priority = 0;
    std::shared_ptr<domain::Session> transaction = nullptr;
    bool persistent = false;
    Dispatcher dispatcher = {};
    UpdateFunc f = {};
    bool noQueue = false;
};

// Criteria of getRequests; a criterion left at its default holds for every request.
struct RequestFilter {
    std::optional<std::string> uuidReq = std::nullopt;
    std::optional<OCPPRequest::Status> status = std::nullopt;
    std::optional<MessageType> messageType = std::nullopt;
    std::optional<std::string> sessionId = std::nullopt;
    // Compared with the request's ocppTransactionId by value and kind (1 is not "1").
    std::optional<Json> transactionId = std::nullopt;
    // true: only requests rebuilt from the file.
    bool bOfflineRequest = false;
    std::optional<bool> bMutateMsgAllowed = std::nullopt;
    bool onlyFirstMatch = false;
};

class OCPPRequestHandler : public RindaelRequestHandler {
  public:
    // Outcome codes: the value at the end of an issuer's deferred chain.
    static constexpr std::string_view COMPLETE = "OCPP_REQUEST_COMPLETE";
    static constexpr std::string_view RETRY = "OCPP_REQUEST_RETRY";
    static constexpr std::string_view ERROR = "OCPP_REQUEST_ERROR";
    static constexpr std::array<std::string_view, 3> OCPPREQUEST_RETURN_CODES{COMPLETE, RETRY,
                                                                              ERROR};
    static constexpr std::string_view OCPP_REQUEST_HANDLE_TASK_NAME =
        "OCPPRequestHandler-RequestHandleLoop";
    static constexpr std::size_t MAX_OPEN_OCPP_REQUESTS_TO_SPEEDUP = 5;
    static constexpr double OPEN_REQUEST_INTERVAL = 5.0;
    static constexpr double OPEN_REQUEST_INTERVAL_FAST = 0.5;
    // The journal is folded into the file once it is larger than this and twice the file.
    static constexpr std::size_t JOURNAL_COMPACT_BYTES = 256 * 1024;

    using UpdateFunc = ocpp::UpdateFunc;
    using NewRequestOptions = ocpp::NewRequestOptions;
    using RequestFilter = ocpp::RequestFilter;

    // Starts handling at once and loads the file before returning. `storageFile` empty: the
    // work directory followed by "/data/openRequests.json". The environment's loop must run
    // the processing loop; the router carries the file writes.
    OCPPRequestHandler(framework::Environment& environment, framework::Router& router,
                       std::shared_ptr<framework::Logger> logger, int maxOpenOCPPOfflineRequests,
                       int openOfflineRequestsClearanceBatchSize, std::string storageFile = {});
    ~OCPPRequestHandler() override;
    OCPPRequestHandler(const OCPPRequestHandler&) = delete;
    OCPPRequestHandler& operator=(const OCPPRequestHandler&) = delete;

    const std::string& storageFile() const { return storageFile_; }
    bool isRequestHandlingActive() const;
    std::size_t size() const { return _openRequests.size(); }

    // Has no effect.
    void handleArchivedRequests();

    // Queues a new request (possibly in the place of an equivalent queued one, see addRequest)
    // and, with noQueue and a dispatcher, tries to dispatch it at once. The flag is false only
    // when that attempt did not hand the request over; the request is queued in every case.
    std::pair<OCPPRequestPtr, bool> newRequest(MessagePtr message,
                                               std::optional<framework::Deferred> dCaller,
                                               NewRequestOptions options = {});
    // Queues a request rebuilt from the file (no takeover, no write) and logs the result.
    void addRequestFromFile(const OCPPRequestPtr& oCPPRequest);
    // (false, "Request already in queue") when the id is queued already. Otherwise the first
    // queued request that is not CALLED, has a message of the same own class and the same
    // update key is replaced in its place (the new request takes its id; the old one's
    // deferred result is neither fired nor cancelled); the outcome of the new request's
    // deferred result is linked to answeredRequest; the file is written when asked. The
    // message's lists of records wait compact (Node::compact) until they are read.
    std::pair<bool, std::string> addRequest(const OCPPRequestPtr& newRequest, SharedId uuidNewReq,
                                            const UpdateFunc& updateFunc = {},
                                            bool writeFile = true);
    // Maps the outcome that ended a request's deferred chain onto the request.
    void answeredRequest(const std::any& result, std::string_view uuidReq);
    // Calls the request's dispatcher; true when it handed the request over.
    bool triggerRequestCallback(std::optional<std::string_view> uuidReq = std::nullopt);

    // The matching queued records themselves, in queue order.
    std::vector<OCPPRequestPtr> getRequests(const RequestFilter& filter = {}) const;
    // Refuses (false) a CALLED request; otherwise takes the request out as COMPLETED without
    // firing its deferred result. True when the id is not queued afterwards.
    bool removeRequest(const OCPPRequestPtr& oCPPRequest);
    void deleteOfflineRequests();
    // Every PENDING request becomes OPEN again.
    void reDispatchOffloadedRequests() override;
    // Re-arms a queued request with a new deferred result and dispatcher; (true, "good").
    std::pair<bool, std::string> updateOCPPRequest(const std::string& uuidReq,
                                                   std::optional<framework::Deferred> dCaller,
                                                   Dispatcher dispatcher, bool resetState = false);
    bool updateOCPPRequestMsg(const OCPPRequestPtr& oCPPRequest, MessagePtr message,
                              std::optional<framework::Deferred> dCaller);
    bool updateOCPPRequestDefer(const OCPPRequestPtr& oCPPRequest,
                                std::optional<framework::Deferred> dCaller);
    void _updateRequestStates(OCPPRequest::Status oldStatus, OCPPRequest::Status newStatus);

    // Writes the central system's transaction id into every changeable transaction message of
    // the session and gives those requests the dispatcher. False (nothing changed) for an id
    // that is not a whole number.
    bool updateTransactionIdOnOCPPRequestsMessages(const std::string& sessionId,
                                                   const Json& newTransactionId,
                                                   Dispatcher dispatcher = {});

    // Above the limit: removes a batch of requests in the order above; requests being sent
    // stay.
    void _tidyUpRequestQueue();
    // The charge-log line of a transaction the central system will not hear of, naming the
    // transaction id where the central system gave one (it knows the transaction by it).
    static void logTransactionNotReported(const std::string& where, long long energyWh,
                                          const std::string& transactionId = {});

    // Hands the changes of the stored selection since the last write to the file writer (see
    // above): appended to the journal, or the file rewritten.
    void _writeFile();
    // A change that only takes requests out (a completion, a retry): written by the next queue
    // pass or the next write, whichever comes first, so a drain writes at most once per pass.
    void _scheduleFileWrite() { fileWritePending_ = true; }
    bool fileWritePending() const { return fileWritePending_; }
    std::string _getExportRequestQueue() const;
    void _readFile();

    boost::asio::awaitable<void> _requestQueueTaskFunc();
    void startRequestHandling() override;
    void stopRequestHandling() override;
    // Hands what the next pass would write (completions, the journal) to the file writer now.
    void writeStoredRequests();
    // One pass: removes finished requests up to the first request that holds the queue back,
    // or dispatches the first dispatchable request in priority order.
    void _processOpenRequests();

  private:
    void linkOutcome(framework::Deferred& dCaller, const SharedId& uuid);
    // The next pass runs at once (while the handling runs).
    void _wakeUp();
    // After a request left the queue: at once for the next one, unless a backlog waits.
    void _wakeUpForTheNext();
    bool isStored(const OCPPRequest& request) const;
    // removeRequest without the write.
    bool takeOut(const OCPPRequestPtr& oCPPRequest);

    framework::Environment& environment_;
    framework::Router& _router;
    std::shared_ptr<framework::Logger> logger;
    // Keyed by one shared copy of each id (also the key of its stored-id entry and of its outcome
    // link).
    framework::OrderedMap<SharedId, OCPPRequestPtr, SharedId::Hash, SharedId::Equal> _openRequests;
    std::unique_ptr<framework::AsyncEvent> _requestHandlingActive;
    // Set when the handling is resumed: ends the loop's pause between two passes.
    std::unique_ptr<framework::AsyncEvent> _resumed;
    std::shared_ptr<framework::Task> _requestHandlingLoop;
    int _maxOpenOCPPOfflineRequests;
    int _openOfflineRequestsClearanceBatchSize;
    std::string storageFile_;
    std::string journalFile_;
    // Loop time of the first journal line not yet flushed to disk.
    std::optional<double> journalUnflushedSince_;
    // Ids appended to the journal since the file was last written (a journal found at the load
    // counts at least one, so the next write of the file empties it).
    std::size_t journalLines_ = 0;
    // The next write rewrites the file even when nothing seems changed (after a damaged load).
    bool rewriteFile_ = false;
    bool fileWritePending_ = false;
    // One entry per request id that is queued and stored, or that the file and the journal
    // together still hold.
    //
    // The stamp: what the request's stored form was last made from, and its version. A request
    // whose message, transaction id, priority and flags are unchanged counts as unchanged. The
    // texts are not kept: every rewrite of the file writes them from the records as they stand,
    // so a message changed in place outside the queue's own updates causes no write itself but
    // is in the next one.
    struct StoredId {
        std::weak_ptr<Node> message;
        Json ocppTransactionId;
        // Of the stamp: changes whenever one of the fields of the stamp does; 0 before the first.
        std::uint64_t version = 0;
        // The file and the journal hold the id, with the text of version `onDiskVersion`.
        std::uint64_t onDiskVersion = 0;
        int priority = 0;
        bool bTransactionRelated = false;
        bool bPersistent = false;
        bool onDisk = false;
        // Its removal may wait for the next journal flush (MeterValues).
        bool lazyRemoval = false;
    };
    // The stamp's version for the request as it stands now (a new one when it changed).
    std::uint64_t exportVersion(StoredId& entry, const OCPPRequest& request);
    void writeWholeFile();
    void noteOnDisk(const SharedId& key, const OCPPRequest& request);
    // Flushes buffered journal lines: always (`force`), or once they are OPEN_REQUEST_INTERVAL
    // old.
    void flushJournal(bool force);
    // One change the journal names: `form` empty for a removal.
    struct JournalEntry {
        std::string id;
        std::string_view form;
    };
    // The journal's entries, their forms in `bytes`.
    std::vector<JournalEntry> readJournal(std::string& bytes);
    // Bytes appended to the journal since it was last emptied, and of the file as last written.
    std::size_t journalBytes_ = 0;
    std::size_t fileBytes_ = 0;
    std::uint64_t lastExportVersion_ = 0;
    std::unordered_map<SharedId, StoredId, SharedId::Hash, SharedId::Equal> storedIds_;
    // Entries of storedIds_ with onDisk set.
    std::size_t onDiskCount_ = 0;
    // The length of the file text last made: the next one is made in one block.
    mutable std::size_t lastExportSize_ = 0;
    // Outcome callbacks reach the handler only while it exists.
    std::shared_ptr<OCPPRequestHandler*> self_;
};

}  // namespace ocpp
