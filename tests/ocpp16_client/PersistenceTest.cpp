// The open-request file: its bytes, when it is written, the load at construction, damaged files
// and a restart after a crash.

#include "QueueFixture.hpp"

#include "framework/util/JsonDump.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <limits>
#include <utility>

using namespace ocpp;
using namespace ocpp::testing;
using ::testing::ElementsAre;
using Status = OCPPRequest::Status;
namespace fs = std::filesystem;

namespace {

struct OcppClientOpenRequestFile : QueueFixture {
    void putFile(const std::string& content) { framework::writeFileAtomic(storageFile(), content); }
    std::optional<std::string> fileContent() { return framework::readFile(storageFile()); }
    std::vector<fs::path> asideFiles() {
        std::vector<fs::path> out;
        if (!fs::exists(dir / "data")) return out;
        for (const auto& e : fs::directory_iterator(dir / "data"))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos)
                out.push_back(e.path());
        return out;
    }
    // The requests a restart would load now from the file and its journal (read from a copy of
    // both, which that load may rewrite).
    std::vector<OCPPRequestPtr> loadCopy() {
        const fs::path copy = dir / "copy";
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (const std::string name : {"openRequests.json", "openRequests.json.journal"}) {
            std::error_code ec;
            fs::copy_file(dir / "data" / name, copy / name, ec);
        }
        framework::Environment copyEnv = env;
        framework::Router nowhere{loop};
        OCPPRequestHandler loaded(copyEnv, nowhere, framework::getLogger("OCPP"), 1000, 100,
                                  (copy / "openRequests.json").string());
        loaded.stopRequestHandling();
        return loaded.getRequests();
    }
    std::vector<std::string> idsOnDisk() {
        std::vector<std::string> ids;
        for (const auto& r : loadCopy()) ids.push_back(r->uuidRequest);
        return ids;
    }
    OCPPRequestPtr queueWithId(const std::string& id, MessagePtr message,
                               std::shared_ptr<domain::Session> s = nullptr,
                               bool persistent = false) {
        auto r = std::make_shared<OCPPRequest>(issuer.make(), id, std::move(message), 0,
                                               dispatcher.fn(), std::move(s), persistent);
        EXPECT_TRUE(handler->addRequest(r, id).first);
        return r;
    }
};

const std::string kStopId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kMeterId = "6fa459ea-ee8a-4ca4-894e-db77e160355e";

}  // namespace

TEST_F(OcppClientOpenRequestFile, TheFileHoldsTheStoredRequestsInQueueOrderInTheStoredJsonForm) {
    make();
    auto stop = queueWithId(kStopId, stopMessage(42, "J\xc3\xbcrgen"), session("S-1"));
    queueWithId("not-stored", heartbeatMessage());
    auto meter = queueWithId(kMeterId, meterMessage(42), session("S-1"));
    (void)stop;
    loop.runReady();
    const std::string stopForm =
        "{\"uuidRequest\": \"" + kStopId +
        "\", \"messageType\": \"StopTransactionRequest\", \"message\": {\"Action\": "
        "\"StopTransaction\", \"transactionId\": 42, \"idTag\": \"J\\u00fcrgen\", \"timestamp\": "
        "\"2024-05-01T10:00:00Z\", \"meterStop\": 1200, \"reason\": \"Local\", "
        "\"transactionData\": \"\"}, \"priority\": 0, \"sessionId\": \"S-1\", "
        "\"ocppTransactionId\": 42, \"bTransactionRelated\": true, \"bPersistent\": false}";
    const std::string meterForm =
        "{\"uuidRequest\": \"" + kMeterId +
        "\", \"messageType\": \"MeterValuesRequest\", \"message\": {\"Action\": \"MeterValues\", "
        "\"connectorId\": 1, \"transactionId\": 42, \"values\": \"\", \"meterValue\": "
        "[{\"value\": \"\", \"sampledValue\": [{\"value\": \"1234\", \"context\": \"\", "
        "\"measurand\": \"Energy.Active.Import.Register\", \"unit\": \"Wh\"}], \"timestamp\": "
        "\"2024-05-01T10:00:00Z\"}], \"chargeBoxIdentity\": \"\", \"Address\": \"\", \"To\": \"\", "
        "\"MessageID\": \"\", \"ReplyTo\": \"\", \"RelatesTo\": \"\", \"urn\": \"\"}, "
        "\"priority\": 0, \"sessionId\": \"S-1\", \"ocppTransactionId\": 42, "
        "\"bTransactionRelated\": true, \"bPersistent\": false}";
    ASSERT_EQ(writes.size(), 2u);  // the heartbeat changed nothing stored
    // The first request is the file; the next one is appended to the journal, flushed.
    EXPECT_EQ(writes[0].data, "{\"" + kStopId + "\": " + stopForm + "}");
    EXPECT_EQ(writes[0].path, storageFile());
    EXPECT_EQ(writes[0].mode, framework::FileWritingMode::WRITE_TEXT_OVERRIDE);
    EXPECT_EQ(writes[1].data, "[\"" + kMeterId + "\", " + meterForm + "]\n");
    EXPECT_EQ(writes[1].path, storageFile() + ".journal");
    EXPECT_EQ(writes[1].mode, framework::FileWritingMode::WRITE_TEXT_APPEND);
    // Written whole, the file holds them in queue order.
    EXPECT_EQ(handler->_getExportRequestQueue(),
              "{\"" + kStopId + "\": " + stopForm + ", \"" + kMeterId + "\": " + meterForm + "}");
    EXPECT_EQ(handler->storageFile(), storageFile());
    // The queued readings wait compact; the file above was written from them so.
    EXPECT_TRUE(std::as_const(*meter->reqMsg).field("meterValue").isCompact());
}

TEST_F(OcppClientOpenRequestFile, WhatIsStoredAndWhenTheFileIsWritten) {
    make();
    auto persistent = add(heartbeatMessage(), {.persistent = true});
    loop.runReady();
    ASSERT_EQ(writes.size(), 1u);
    // Two writes without a change in between send one message.
    handler->_writeFile();
    handler->_writeFile();
    loop.runReady();
    EXPECT_EQ(writes.size(), 1u);
    // A completed persistent request is left out; a transaction request whatever its state.
    auto tx = add(stopMessage(1), {.transaction = session("S")});
    tx->status = Status::COMPLETED;
    persistent->status = Status::COMPLETED;
    handler->_writeFile();
    loop.runReady();
    EXPECT_EQ(writes.back().path, storageFile() + ".journal");
    EXPECT_EQ(lastWrite(), "\"" + persistent->uuidRequest.str() + "\"\n");
    // Only requests that are neither: "{}".
    handler->removeRequest(tx);
    handler->removeRequest(persistent);
    add(heartbeatMessage());
    loop.runReady();
    std::string file;
    for (const auto& w : writes)
        if (w.path == storageFile()) file = w.data;
    EXPECT_EQ(file, "{}");
}

TEST_F(OcppClientOpenRequestFile, ADroppedRequestOfThisRunLeavesTheFile) {
    withFileWriter();
    make();
    for (std::string outcome : {std::string(OCPPRequestHandler::ERROR), std::string("<none>")}) {
        issuer.outcome = outcome;
        auto tx = add(stopMessage(1), {.transaction = session("S")});
        loop.runReady();
        ASSERT_NE(fileContent()->find(tx->uuidRequest), std::string::npos);
        handler->triggerRequestCallback(tx->uuidRequest);
        FakeDispatcher::answer(tx);
        handler->_processOpenRequests();  // removes an ERROR_INTERNAL request
        loop.runReady();
        EXPECT_EQ(fileContent(), "{}") << outcome;
    }
    // After a restart nothing comes back.
    make();
    EXPECT_EQ(handler->size(), 0u);
}

TEST_F(OcppClientOpenRequestFile, AcceptedRequestsSurviveACrashBetweenWrites) {
    withFileWriter();
    make();
    auto a = add(startMessage(), {.transaction = session("S")});
    auto b = add(stopMessage(""), {.transaction = session("S")});
    auto c = add(statusMessage(0), {.persistent = true});
    loop.runReady();
    // A later write dies half-way: its temporary file is left behind, the file is untouched.
    std::ofstream(dir / "data/.openRequests.json.tmp-AbC123") << "{\"" << a->uuidRequest << "\": {";
    // Restart: a new handler on the same work directory.
    handler.reset();
    writes.clear();
    make();
    auto restored = handler->getRequests();
    ASSERT_EQ(restored.size(), 3u);
    const std::vector originals{a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& original = originals[i];
        EXPECT_EQ(restored[i]->uuidRequest, original->uuidRequest);
        EXPECT_EQ(restored[i]->status, Status::READ_FROM_FILE);
        EXPECT_TRUE(restored[i]->bOfflineRequest);
        EXPECT_TRUE(restored[i]->bMutateMsgAllowed);
        EXPECT_FALSE(restored[i]->defer);
        EXPECT_FALSE(restored[i]->dispatch);
        EXPECT_EQ(restored[i]->sessionId, original->sessionId);
        EXPECT_EQ(restored[i]->bTransactionRelated, original->bTransactionRelated);
        EXPECT_EQ(restored[i]->bPersistent, original->bPersistent);
        EXPECT_EQ(&restored[i]->reqMsg->recordClass(), &original->reqMsg->recordClass());
        EXPECT_EQ(restored[i]->reqMsg->toPayload(), original->reqMsg->toPayload());
        EXPECT_TRUE(log->contains("*** OFFLINE REQUEST: " + original->uuidRequest.str() +
                                  " ADDED TO REQUEST QUEUE"));
    }
    // The load folded the journal into the file: a second load writes nothing.
    loop.runReady();
    EXPECT_EQ(fileContent(), handler->_getExportRequestQueue());
    handler.reset();
    loop.runReady();
    writes.clear();
    make();
    loop.runReady();
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(handler->size(), 3u);
    // Rebuilt requests wait for the replay: a pass does not dispatch them.
    handler->_processOpenRequests();
    EXPECT_TRUE(dispatcher.calls.empty());
    EXPECT_EQ(handler->getRequests({.bOfflineRequest = true}).size(), 3u);
}

TEST_F(OcppClientOpenRequestFile, AStopWithReadingsComesBackAsItsPayload) {
    withFileWriter();
    make();
    auto stop = std::dynamic_pointer_cast<StopTransactionRequest>(stopMessage(9));
    auto meter = std::dynamic_pointer_cast<MeterValuesRequest>(meterMessage());
    stop->transactionData() = meter->meterValue();
    auto original = add(stop, {.transaction = session("S")});
    loop.runReady();
    make();
    ASSERT_EQ(handler->size(), 1u);
    EXPECT_EQ(handler->getRequests()[0]->reqMsg->toPayload(), original->reqMsg->toPayload());
}

TEST_F(OcppClientOpenRequestFile, NoFileOrAnEmptyObjectChangesNothing) {
    make();
    EXPECT_EQ(handler->size(), 0u);
    putFile("{}");
    make();
    loop.runReady();
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(fileContent(), "{}");
    // A directory in the file's place is no file either.
    fs::remove(storageFile());
    fs::create_directories(storageFile());
    make();
    EXPECT_TRUE(log->lines.empty());
}

TEST_F(OcppClientOpenRequestFile, AnUnreadableFileIsKeptAsideNotDeleted) {
    struct Case {
        std::string name;
        std::string content;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"zero bytes", "", "!!! COULD NOT READ JSON " + storageFile() + ", (EXCEPTION-MSG: "},
        {"not JSON", "{\"a\": ", "!!! COULD NOT READ JSON "},
        {"not UTF-8", "{\"\xff\": 1}", "!!! COULD NOT READ JSON "},
        {"an array", "[1, 2]",
         "!!! COULD NOT PARSE FILE " + storageFile() + " -> CONTENT IS NOW MOVED TO "},
    };
    for (const Case& c : cases) {
        for (const auto& f : asideFiles()) fs::remove(f);
        log->lines.clear();
        writes.clear();
        putFile(c.content);
        make();
        loop.runReady();
        EXPECT_EQ(handler->size(), 0u) << c.name;
        EXPECT_TRUE(log->contains(c.logged)) << c.name;
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(framework::readFile(aside[0]), c.content) << c.name;
        // The handler starts a fresh file.
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_EQ(writes[0].data, "{}");
    }
}

TEST_F(OcppClientOpenRequestFile, AMemberThatCannotBeRebuiltCostsThatMemberOnly) {
    withFileWriter();
    make();
    auto first = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(1), 0,
                                               Dispatcher{}, session("S"));
    auto third = std::make_shared<OCPPRequest>(std::nullopt, "id-3", startMessage(), 0,
                                               Dispatcher{}, session("S"));
    Json broken = third->exportRequest();
    broken["uuidRequest"] = "id-2";
    broken["messageType"] = "NoSuchRequest";
    const std::string content = framework::jsonDump(
        Json{{"id-1", first->exportRequest()}, {"id-2", broken}, {"id-3", third->exportRequest()}});
    putFile(content);
    make();
    loop.runReady();
    EXPECT_EQ(queueIds(), (std::vector<std::string>{"id-1", "id-3"}));
    EXPECT_TRUE(log->contains("NoSuchRequest"));
    bool warned = false;
    for (const auto& line : log->lines)
        warned = warned || (line.level == framework::LogLevel::Warning &&
                            line.text.find("id-2") != std::string::npos);
    EXPECT_TRUE(warned);
    // The damaged file is kept for diagnosis, and what was recovered is on disk already.
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(framework::readFile(aside[0]), content);
    const std::string recovered = framework::jsonDump(
        Json{{"id-1", first->exportRequest()}, {"id-3", third->exportRequest()}});
    EXPECT_EQ(fileContent(), recovered);
    // And a further restart finds both.
    make();
    EXPECT_EQ(queueIds(), (std::vector<std::string>{"id-1", "id-3"}));
    EXPECT_EQ(asideFiles().size(), 1u);
}

TEST_F(OcppClientOpenRequestFile, MembersThatCannotBeRebuilt) {
    auto valid = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(1), 0,
                                               Dispatcher{}, session("S"));
    const Json good = valid->exportRequest();
    auto without = [&](const char* key) {
        Json j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    Json missingInMessage = good;
    missingInMessage["message"].erase("meterStop");
    for (const Json& member :
         {Json("text"), Json::array(), without("uuidRequest"), without("message"),
          without("priority"), without("sessionId"), with("uuidRequest", ""), with("priority", "0"),
          with("priority", 4294967296LL), with("bPersistent", 1), with("message", Json::array()),
          with("messageType", "CentralSystemMessage"), missingInMessage}) {
        EXPECT_ANY_THROW(OCPPRequest::fromExport(member)) << member.dump();
    }
    EXPECT_NO_THROW(OCPPRequest::fromExport(good));
}

// Ids and counters the charger wrote read back as they were, at the ends of their range too.
TEST_F(OcppClientOpenRequestFile, StoredIdsAndCountersReadBackAtTheEndsOfTheirRange) {
    const std::int64_t ids[] = {3000000101LL, std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t id : ids) {
        SCOPED_TRACE(id);
        auto request = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(id),
                                                     std::numeric_limits<int>::max(), Dispatcher{},
                                                     session("S"));
        request->ocppTransactionId = id;
        const auto back =
            OCPPRequest::fromExportText(framework::jsonDump(request->exportRequest()));
        EXPECT_EQ(back->priority, std::numeric_limits<int>::max());
        EXPECT_EQ(back->ocppTransactionId, Json(id));
        EXPECT_EQ(back->reqMsg->toPayload()["transactionId"], id);
    }
}

TEST_F(OcppClientOpenRequestFile, ASecondMemberWithTheSameIdIsRefusedAndTheFileKept) {
    auto r = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(1), 0, Dispatcher{},
                                           session("S"));
    const std::string content =
        framework::jsonDump(Json{{"id-1", r->exportRequest()}, {"copy", r->exportRequest()}});
    putFile(content);
    make();
    loop.runReady();
    EXPECT_EQ(queueIds(), (std::vector<std::string>{"id-1"}));
    EXPECT_TRUE(log->contains(
        "!!! OFFLINE REQUEST: id-1 NOT ADDED TO REQUEST QUEUE. [Request already in queue]"));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(fileContent(), content);
    EXPECT_TRUE(asideFiles().empty());
}

TEST_F(OcppClientOpenRequestFile, AnIdWrittenTwiceInTheFileTakesItsLastTextAtItsFirstPlace) {
    auto first = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(1), 0,
                                               Dispatcher{}, session("S"));
    auto second = std::make_shared<OCPPRequest>(std::nullopt, "id-2", meterMessage(1), 0,
                                                Dispatcher{}, session("S"));
    auto again = std::make_shared<OCPPRequest>(std::nullopt, "id-1", stopMessage(7), 0,
                                               Dispatcher{}, session("S"));
    putFile("{\"id-1\": " + framework::jsonDump(first->exportRequest()) + ", \"id-2\": " +
            framework::jsonDump(second->exportRequest()) + ", \"id-1\": " +
            framework::jsonDump(again->exportRequest()) + "}");
    make();
    loop.runReady();
    ASSERT_EQ(queueIds(), (std::vector<std::string>{"id-1", "id-2"}));
    EXPECT_EQ(handler->getRequests()[0]->exportRequest(), again->exportRequest());
    EXPECT_EQ(handler->getRequests()[1]->exportRequest(), second->exportRequest());
}

TEST_F(OcppClientOpenRequestFile, AGivenStorageFileIsUsedAndAnEmptyOneMeansTheDefault) {
    make(1000, 100, true, (dir / "elsewhere.json").string());
    EXPECT_EQ(handler->storageFile(), (dir / "elsewhere.json").string());
    make(1000, 100, true, "");
    EXPECT_EQ(handler->storageFile(), storageFile());
}

TEST_F(OcppClientOpenRequestFile, OfflineRequestsDeletedAfterARetryLeaveTheFile) {
    withFileWriter();
    make();
    add(stopMessage(1), {.transaction = session("S")});
    loop.runReady();
    make();
    auto offline = handler->getRequests()[0];
    ASSERT_TRUE(offline->bOfflineRequest);
    issuer.outcome = OCPPRequestHandler::RETRY;
    ASSERT_TRUE(
        handler->updateOCPPRequest(offline->uuidRequest, issuer.make(), dispatcher.fn(), true)
            .first);
    handler->triggerRequestCallback(offline->uuidRequest);
    FakeDispatcher::answer(offline);
    EXPECT_EQ(offline->status, Status::RETRYING);
    handler->deleteOfflineRequests();
    loop.runReady();
    EXPECT_EQ(fileContent(), "{}");
}

// Each completion used to rewrite the whole file at once: draining a long backlog rewrote it
// once per request. A completion is now written by the next pass (or the next write); a new
// request is on disk at once, as before.
TEST_F(OcppClientOpenRequestFile, CompletionsAreWrittenByTheNextPassNewRequestsAtOnce) {
    withFileWriter();
    make();
    auto a = add(stopMessage(1), {.transaction = session("S")});
    auto b = add(stopMessage(2), {.transaction = session("S")});
    loop.runReady();
    const auto both = fileContent();
    const auto bothJournal = framework::readFile(storageFile() + ".journal");
    ASSERT_EQ(idsOnDisk(), (std::vector<std::string>{a->uuidRequest, b->uuidRequest}));
    for (const auto& r : {a, b}) {
        handler->triggerRequestCallback(r->uuidRequest);
        FakeDispatcher::answer(r);  // COMPLETE
    }
    loop.runReady();
    EXPECT_EQ(fileContent(), both);
    EXPECT_EQ(framework::readFile(storageFile() + ".journal"), bothJournal);
    EXPECT_TRUE(handler->fileWritePending());
    handler->startRequestHandling();
    loop.advance(OCPPRequestHandler::OPEN_REQUEST_INTERVAL);
    EXPECT_EQ(fileContent(), "{}");
    EXPECT_FALSE(handler->fileWritePending());
    // A new request writes at once, carrying a pending removal with it.
    handler->stopRequestHandling();
    auto c = add(stopMessage(3), {.transaction = session("S")});
    handler->triggerRequestCallback(c->uuidRequest);
    FakeDispatcher::answer(c);
    auto d = add(stopMessage(4), {.transaction = session("S")});
    loop.runReady();
    EXPECT_EQ(idsOnDisk(), std::vector<std::string>{d->uuidRequest});
    // A pending removal is not lost when the handler goes.
    handler->triggerRequestCallback(d->uuidRequest);
    FakeDispatcher::answer(d);
    handler.reset();
    loop.runReady();
    EXPECT_EQ(fileContent(), "{}");
}

// A message changed through the queue reaches the file although its stored text is reused.
TEST_F(OcppClientOpenRequestFile, AnIdWrittenIntoAStoredMessageReachesTheFile) {
    withFileWriter();
    make();
    auto stop = add(stopMessage(""), {.transaction = session("S")});
    loop.runReady();
    ASSERT_NE(fileContent()->find("\"transactionId\": \"\""), std::string::npos);
    handler->updateTransactionIdOnOCPPRequestsMessages("S", 4711);
    handler->_writeFile();
    loop.runReady();
    const auto loaded = loadCopy();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->reqMsg->field("transactionId").json(), 4711);
}

// Draining a backlog: a removal appends the ids to the journal beside the file (flushed), until
// none of the file's requests is left; then the file is rewritten and the journal emptied. A
// restart in between loads exactly what is left.
TEST_F(OcppClientOpenRequestFile, ADrainAppendsToTheJournalUntilTheFileHasNoRequestLeft) {
    withFileWriter();
    make();
    std::vector<OCPPRequestPtr> stored;
    for (int i = 0; i < 8; ++i) stored.push_back(add(stopMessage(i + 1), {.transaction = session("S")}));
    loop.runReady();
    const std::string journal = storageFile() + ".journal";
    auto complete = [&](const OCPPRequestPtr& r) {
        writes.clear();
        handler->triggerRequestCallback(r->uuidRequest);
        FakeDispatcher::answer(r);  // COMPLETE
        handler->_writeFile();
        loop.runReady();
        std::string what;
        for (const auto& w : writes)
            what += std::string(w.path == journal ? "journal" : "file") +
                    (w.mode == framework::FileWritingMode::WRITE_TEXT_APPEND ? "+" : "=");
        return what;
    };
    // Left after each: 7, 6, 5 (journal 1, 2, 3).
    EXPECT_EQ(complete(stored[0]), "journal+");
    EXPECT_TRUE(framework::readFile(journal)->ends_with("\"" + stored[0]->uuidRequest.str() + "\"\n"));
    EXPECT_EQ(complete(stored[1]), "journal+");
    EXPECT_EQ(complete(stored[2]), "journal+");
    // A restart now: the file and the journal hold all eight, the journal takes three out.
    handler.reset();
    loop.runReady();
    writes.clear();
    make();
    std::vector<std::string> left;
    for (std::size_t i = 3; i < stored.size(); ++i) left.push_back(stored[i]->uuidRequest);
    EXPECT_EQ(queueIds(), left);
    // The load wrote the file without them and emptied the journal.
    EXPECT_EQ(fileContent(), handler->_getExportRequestQueue());
    EXPECT_EQ(framework::readFile(journal), "");
    auto reloaded = handler->getRequests();
    // 4, 3, 2 and 1 left (journal 1 to 4), then none: rewritten, the journal emptied.
    const std::vector<std::string> expected{"journal+", "journal+", "journal+", "journal+",
                                            "journal+file=journal=journal+"};
    for (std::size_t i = 0; i < reloaded.size(); ++i) {
        issuer.outcome = OCPPRequestHandler::COMPLETE;
        ASSERT_TRUE(handler->updateOCPPRequest(reloaded[i]->uuidRequest, issuer.make(),
                                               dispatcher.fn(), true)
                        .first);
        EXPECT_EQ(complete(reloaded[i]), expected[i]) << i;
    }
    EXPECT_EQ(fileContent(), "{}");
    EXPECT_EQ(framework::readFile(journal), "");
}

// The journal names every change up to a rewrite of the file: when its emptying is lost to a
// power cut, its lines bring back nothing the new file does not hold.
TEST_F(OcppClientOpenRequestFile, JournalLinesFromBeforeTheLastRewriteBringNothingBack) {
    withFileWriter();
    make();
    auto a = add(stopMessage(1), {.transaction = session("S")});
    auto b = add(stopMessage(2), {.transaction = session("S")});
    loop.runReady();
    const std::string journal = storageFile() + ".journal";
    std::optional<std::string> stale;
    for (const auto& r : {a, b}) {
        stale = framework::readFile(journal);
        handler->triggerRequestCallback(r->uuidRequest);
        FakeDispatcher::answer(r);  // COMPLETE
        handler->_writeFile();
        loop.runReady();
    }
    // b came through the journal, and its removal went there before the file was rewritten.
    ASSERT_NE(stale->find(b->uuidRequest), std::string::npos);
    EXPECT_EQ(fileContent(), "{}");
    EXPECT_EQ(framework::readFile(journal), "");
    auto c = add(stopMessage(3), {.transaction = session("S")});
    loop.runReady();
    handler.reset();
    loop.runReady();
    // The emptying lost: the journal as it was just before the rewrite.
    std::ofstream(journal) << *stale << "\"" << a->uuidRequest << "\"\n\"" << b->uuidRequest << "\"\n";
    make();
    EXPECT_EQ(queueIds(), std::vector<std::string>{c->uuidRequest});
}

// What a crash may leave in the journal: a last line cut short, or a line that is no id, names
// nothing; the load keeps those requests and rewrites the file.
TEST_F(OcppClientOpenRequestFile, ADamagedJournalLineTakesNoRequestOut) {
    withFileWriter();
    make();
    auto a = add(stopMessage(1), {.transaction = session("S")});
    auto b = add(stopMessage(2), {.transaction = session("S")});
    auto c = add(stopMessage(3), {.transaction = session("S")});
    loop.runReady();
    handler.reset();
    loop.runReady();
    std::ofstream(storageFile() + ".journal", std::ios::app)
        << "\"" << a->uuidRequest << "\"\n{\"not\": \"an id\"\n\"" << b->uuidRequest;
    make();
    EXPECT_EQ(queueIds(), (std::vector<std::string>{b->uuidRequest, c->uuidRequest}));
    EXPECT_EQ(fileContent(), handler->_getExportRequestQueue());
    EXPECT_EQ(framework::readFile(storageFile() + ".journal"), "");
}

// What reaches the disk while a backlog drains, pass by pass (one answered request per pass):
// MeterValues removals are appended at each pass and flushed once an interval; any other
// removal is flushed at once, taking the buffered lines with it; a pause flushes. A crash of
// the process between passes loses no line written.
TEST_F(OcppClientOpenRequestFile, AMeterValuesDrainFlushesTheJournalOncePerInterval) {
    withFileWriter();
    make();
    std::vector<OCPPRequestPtr> meters;
    for (int i = 0; i < 30; ++i)
        meters.push_back(add(meterMessage(100 + i), {.transaction = session("S")}));
    auto stop = add(stopMessage(7), {.transaction = session("S")});
    loop.runReady();
    const std::string journal = storageFile() + ".journal";
    auto codes = [&] {
        std::string what;
        for (const auto& w : writes) {
            if (!what.empty()) what += ' ';
            if (w.path != journal) {
                what += "file";
            } else if (w.mode == framework::FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED) {
                what += "emptied";
            } else if (w.mode == framework::FileWritingMode::WRITE_TEXT_OVERRIDE) {
                what += "replaced";
            } else if (w.mode == framework::FileWritingMode::WRITE_TEXT_APPEND_BUFFERED) {
                what += "buffered";
            } else {
                what += w.data.empty() ? "flush" : "flushed";
            }
        }
        writes.clear();
        return what;
    };
    writes.clear();
    dispatcher.mode = FakeDispatcher::Mode::AnswerAtOnce;
    handler->startRequestHandling();
    loop.runReady();  // first pass at 0 s: the first answer, nothing to write yet
    EXPECT_EQ(codes(), "");
    // Passes every 0.5 s. The first line buffered at 0.5 s is flushed by the pass at 5.5 s; the
    // file keeps every request, the journal names the answered ones.
    std::vector<std::string> expected(16, "buffered");
    expected[10] = "buffered flush";
    for (std::size_t pass = 0; pass < expected.size(); ++pass) {
        loop.advance(OCPPRequestHandler::OPEN_REQUEST_INTERVAL_FAST);
        EXPECT_EQ(codes(), expected[pass]) << "pass at " << 0.5 * static_cast<double>(pass + 1);
    }
    for (int pass = 0; pass < 3; ++pass) {
        loop.advance(OCPPRequestHandler::OPEN_REQUEST_INTERVAL_FAST);
        EXPECT_EQ(codes(), "buffered");
    }
    // The process dies here: a new one finds the lines in the journal (the kernel kept them).
    {
        OCPPRequestHandler restarted(env, router, framework::getLogger("OCPP"), 1000, 100,
                                     storageFile());
        restarted.stopRequestHandling();
        std::vector<std::string> left;
        for (const auto& r : restarted.getRequests()) left.push_back(r->uuidRequest);
        std::vector<std::string> expectedLeft;
        for (std::size_t i = 19; i < meters.size(); ++i) expectedLeft.push_back(meters[i]->uuidRequest);
        expectedLeft.push_back(stop->uuidRequest);
        EXPECT_EQ(left, expectedLeft);
        // The load rewrote the file: the first handler starts from it again.
        writes.clear();
    }
    // The first process never ran on; the next one loads what the restart left, less the
    // removal the first wrote on its way out.
    handler->stopRequestHandling();
    handler.reset();
    loop.runReady();
    writes.clear();
    make();
    writes.clear();
    // A StopTransaction answered: its line is flushed at once, and buffered MeterValues lines
    // before it with it; a pause flushes what is left.
    auto reloaded = handler->getRequests();
    ASSERT_EQ(reloaded.size(), 11u);
    auto complete = [&](const OCPPRequestPtr& r) {
        issuer.outcome = OCPPRequestHandler::COMPLETE;
        ASSERT_TRUE(handler->updateOCPPRequest(r->uuidRequest, issuer.make(), dispatcher.fn(), true)
                        .first);
        handler->triggerRequestCallback(r->uuidRequest);
        handler->_writeFile();
        loop.runReady();
    };
    complete(reloaded[0]);
    EXPECT_EQ(codes(), "buffered");
    complete(reloaded[10]);  // the StopTransaction
    EXPECT_EQ(codes(), "flushed");
    complete(reloaded[1]);
    EXPECT_EQ(codes(), "buffered");
    handler->stopRequestHandling();
    loop.runReady();
    EXPECT_EQ(codes(), "flush");
    handler->stopRequestHandling();
    loop.runReady();
    EXPECT_EQ(codes(), "");
}

// Forty sessions queued while the link is down, 33 requests each (a start, 31 samples, a stop)
// at a limit of 1000: the bound holds, every start and stop stays while samples go, a queued
// request costs about its own bytes on disk (before, each rewrote the whole file: 1680 writes,
// about 800 MB), and a restart reads the same queue back from the file and its journal.
TEST_F(OcppClientOpenRequestFile, FortyOfflineSessionsStayWithinTheBoundAndCostTheirOwnBytes) {
    withFileWriter();
    make(1000, 100);  // paused: no pass runs while the link is down
    std::size_t queued = 0;
    for (int k = 0; k < 40; ++k) {
        auto s = session("S" + std::to_string(k));
        s->connectorId = 1 + k % 2;
        add(startMessage(), {.transaction = s, .persistent = true});
        for (int i = 0; i < 31; ++i) add(meterMessage(), {.transaction = s});
        add(stopMessage(), {.transaction = s, .persistent = true});
        queued += 33;
        ASSERT_LE(handler->size(), 1000u);
    }
    loop.runReady();
    EXPECT_EQ(handler->getRequests({.messageType = MessageType::of<StartTransactionRequest>()}).size(),
              40u);
    EXPECT_EQ(handler->getRequests({.messageType = MessageType::of<StopTransactionRequest>()}).size(),
              40u);
    std::size_t bytes = 0;
    for (const auto& w : writes) bytes += w.data.size();
    const std::size_t perRequest = bytes / queued;
    RecordProperty("bytesWritten", static_cast<int>(bytes));
    RecordProperty("bytesPerQueuedRequest", static_cast<int>(perRequest));
    const std::size_t ownBytes = handler->_getExportRequestQueue().size() / handler->size();
    EXPECT_LT(perRequest, 3 * ownBytes) << bytes << " bytes for " << queued << " requests";

    const std::vector<std::string> ids = queueIds();
    handler.reset();
    loop.runReady();
    make(1000, 100);
    EXPECT_EQ(queueIds(), ids);
}

// The journal holds the requests queued after the file was written, and their changes, in order:
// a load applies it.
TEST_F(OcppClientOpenRequestFile, TheJournalCarriesNewAndChangedRequestsAcrossARestart) {
    withFileWriter();
    make();
    auto a = add(stopMessage(1), {.transaction = session("S")});
    loop.runReady();
    writes.clear();
    auto b = add(meterMessage(""), {.transaction = session("S")});
    auto c = add(stopMessage(3), {.transaction = session("S")});
    loop.runReady();
    ASSERT_EQ(writes.size(), 2u);
    for (const auto& w : writes) {
        EXPECT_EQ(w.path, storageFile() + ".journal");
        EXPECT_EQ(w.mode, framework::FileWritingMode::WRITE_TEXT_APPEND);  // new: flushed
    }
    // An id written into the stored sample: one line more.
    handler->updateTransactionIdOnOCPPRequestsMessages("S", 77);
    handler->_writeFile();
    loop.runReady();
    EXPECT_EQ(writes.size(), 3u);
    handler.reset();
    loop.runReady();
    make();
    EXPECT_EQ(queueIds(), (std::vector<std::string>{a->uuidRequest, b->uuidRequest, c->uuidRequest}));
    EXPECT_EQ(handler->getRequests().at(1)->reqMsg->field("transactionId").json(), 77);
    // Folded into the file by the load.
    EXPECT_EQ(fileContent(), handler->_getExportRequestQueue());
    EXPECT_EQ(framework::readFile(storageFile() + ".journal"), "");
}
