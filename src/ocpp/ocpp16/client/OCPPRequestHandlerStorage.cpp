// The open-request file of OCPPRequestHandler.

#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/JsonDump.hpp"
#include "framework/util/JsonParse.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ocpp {

bool OCPPRequestHandler::isStored(const OCPPRequest& request) const {
    return request.bTransactionRelated ||
           (request.bPersistent && request.status != OCPPRequest::COMPLETED);
}

std::uint64_t OCPPRequestHandler::exportVersion(StoredId& entry, const OCPPRequest& request) {
    // Only what a request's stored form is made from is kept, not the text itself: the file is
    // written from the records, so a long queue holds its stored forms once, in its records.
    if (entry.version == 0 || entry.message.lock() != request.reqMsg ||
        entry.ocppTransactionId != request.ocppTransactionId ||
        entry.priority != request.priority ||
        entry.bTransactionRelated != request.bTransactionRelated ||
        entry.bPersistent != request.bPersistent) {
        entry.message = request.reqMsg;
        entry.ocppTransactionId = request.ocppTransactionId;
        entry.priority = request.priority;
        entry.bTransactionRelated = request.bTransactionRelated;
        entry.bPersistent = request.bPersistent;
        entry.version = ++lastExportVersion_;
    }
    return entry.version;
}

std::string OCPPRequestHandler::_getExportRequestQueue() const {
    // The bytes of json.dumps of the map {key: export} in queue order, written member by member:
    // an ordered JSON object would look every key up linearly while it is being filled.
    std::string out;
    out.reserve(lastExportSize_ + lastExportSize_ / 8 + 2);
    out += '{';
    bool first = true;
    for (const auto& [key, request] : _openRequests) {
        if (!isStored(*request)) continue;
        if (!first) out += ", ";
        first = false;
        PayloadWriter(out, PayloadWriter::Style::Stored).text(key);
        out += ": ";
        request->appendExportText(out);
    }
    out += '}';
    lastExportSize_ = out.size();
    return out;
}

void OCPPRequestHandler::writeWholeFile() {
    std::string text = _getExportRequestQueue();
    fileBytes_ = text.size();
    journalBytes_ = 0;
    _router.send(framework::WriteToFile{.path = storageFile_,
                                        .data = std::move(text),
                                        .mode = framework::FileWritingMode::WRITE_TEXT_OVERRIDE});
    // After the file, in the writer's order. The journal names every change up to this file
    // (see _writeFile): a power cut before its emptying reaches the disk brings back lines that
    // the load applies to this file without changing it. The emptying is made durable at once,
    // so that no later file meets lines of an older journal.
    if (journalLines_ > 0) {
        _router.send(framework::WriteToFile{
            .path = journalFile_,
            .data = {},
            .mode = framework::FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED});
        _router.send(framework::WriteToFile{
            .path = journalFile_, .data = {}, .mode = framework::FileWritingMode::WRITE_TEXT_APPEND});
        journalLines_ = 0;
    }
    journalUnflushedSince_.reset();  // the file on disk no longer holds those requests
    // The file holds the stored requests now, and nothing else.
    for (auto it = storedIds_.begin(); it != storedIds_.end();) {
        const auto queued = _openRequests.find(it->first);
        if (queued == _openRequests.end() || !isStored(*queued->second)) {
            it = storedIds_.erase(it);
        } else {
            it->second.onDisk = false;
            ++it;
        }
    }
    onDiskCount_ = 0;
    for (const auto& [key, request] : _openRequests)
        if (isStored(*request)) noteOnDisk(key, *request);
    rewriteFile_ = false;
}

void OCPPRequestHandler::noteOnDisk(const SharedId& key, const OCPPRequest& request) {
    StoredId& entry = storedIds_[key];
    entry.onDiskVersion = exportVersion(entry, request);
    entry.lazyRemoval =
        request.reqMsg != nullptr && isOwnClass<MeterValuesRequest>(*request.reqMsg);
    if (!entry.onDisk) ++onDiskCount_;
    entry.onDisk = true;
}

void OCPPRequestHandler::flushJournal(bool force) {
    if (!journalUnflushedSince_) return;
    if (!force &&
        environment_.reactor->monotonic() - *journalUnflushedSince_ < OPEN_REQUEST_INTERVAL)
        return;
    journalUnflushedSince_.reset();
    _router.send(framework::WriteToFile{
        .path = journalFile_, .data = {}, .mode = framework::FileWritingMode::WRITE_TEXT_APPEND});
}

void OCPPRequestHandler::_writeFile() {
    fileWritePending_ = false;
    std::size_t stored = 0;
    std::vector<std::pair<const SharedId*, const OCPPRequest*>> changed;
    for (const auto& [key, request] : _openRequests) {
        if (!isStored(*request)) continue;
        ++stored;
        auto it = storedIds_.find(key);
        if (it == storedIds_.end()) it = storedIds_.try_emplace(key).first;
        if (!it->second.onDisk || it->second.onDiskVersion != exportVersion(it->second, *request))
            changed.emplace_back(&key, request.get());
    }
    if (rewriteFile_) {
        writeWholeFile();
        return;
    }
    // The file holds none of them and the journal is empty: the file is just the new ones.
    if (onDiskCount_ == 0 && journalLines_ == 0) {
        if (stored > 0) writeWholeFile();
        return;
    }
    const bool fileHeldNone = onDiskCount_ == 0;
    std::string lines;
    std::size_t entries = 0;
    bool lazy = changed.empty();
    for (auto it = storedIds_.begin(); it != storedIds_.end();) {
        const auto queued = _openRequests.find(it->first);
        const bool isQueued = queued != _openRequests.end();
        if (!it->second.onDisk || (isQueued && isStored(*queued->second))) {
            ++it;
            continue;
        }
        lines += framework::jsonDump(Json(it->first.view()));
        lines += '\n';
        ++entries;
        lazy = lazy && it->second.lazyRemoval;
        --onDiskCount_;
        if (isQueued) {
            it->second.onDisk = false;
            ++it;
        } else {
            it = storedIds_.erase(it);
        }
    }
    for (const auto& [key, request] : changed) {
        lines += '[';
        PayloadWriter(lines, PayloadWriter::Style::Stored).text(*key);
        lines += ", ";
        request->appendExportText(lines);
        lines += "]\n";
        ++entries;
    }
    if (entries == 0) return;
    // None left, or the journal past its bound: the file takes the journal in. While the journal
    // holds lines, these go to it first, so that it names every change up to the new file.
    const bool compact = stored == 0 || fileHeldNone ||
                         journalBytes_ + lines.size() > std::max(JOURNAL_COMPACT_BYTES, 2 * fileBytes_);
    if (compact && journalLines_ == 0) {
        writeWholeFile();
        return;
    }
    for (const auto& [key, request] : changed) noteOnDisk(*key, *request);
    journalLines_ += entries;
    journalBytes_ += lines.size();
    if (lazy) {
        if (!journalUnflushedSince_) journalUnflushedSince_ = environment_.reactor->monotonic();
    } else {
        journalUnflushedSince_.reset();  // this flush takes the buffered lines with it
    }
    _router.send(
        framework::WriteToFile{.path = journalFile_,
                               .data = std::move(lines),
                               .mode = lazy ? framework::FileWritingMode::WRITE_TEXT_APPEND_BUFFERED
                                            : framework::FileWritingMode::WRITE_TEXT_APPEND});
    if (compact) writeWholeFile();
}

void OCPPRequestHandler::addRequestFromFile(const OCPPRequestPtr& oCPPRequest) {
    const auto [added, reason] = addRequest(oCPPRequest, oCPPRequest->uuidRequest, {}, false);
    if (added) {
        framework::logInfo(*logger, "*** OFFLINE REQUEST: {} ADDED TO REQUEST QUEUE",
                           oCPPRequest->uuidRequest);
    } else {
        framework::logInfo(*logger, "!!! OFFLINE REQUEST: {} NOT ADDED TO REQUEST QUEUE. [{}]",
                           oCPPRequest->uuidRequest, reason);
    }
}

std::vector<OCPPRequestHandler::JournalEntry> OCPPRequestHandler::readJournal(std::string& bytes) {
    std::vector<JournalEntry> entries;
    std::optional<std::string> read;
    try {
        read = framework::readFile(journalFile_);
    } catch (const std::exception& e) {
        // Without it, requests already answered may be sent again, and requests queued since the
        // file was written are lost: said loudly.
        framework::logError(*logger, "!!! COULD NOT READ {}: {} !!!", journalFile_, e.what());
        return entries;
    }
    if (!read || read->empty()) return entries;
    bytes = std::move(*read);
    journalLines_ = 1;  // emptied by the next write of the file
    std::string_view rest(bytes);
    // A last line without its newline was cut short by a crash: it is ignored, and so is a line
    // that is neither form.
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        try {
            JsonReader reader(line);
            JournalEntry entry;
            if (reader.peek() == JsonReader::Kind::String) {
                const Json id = reader.json();
                reader.finish();
                entry.id = id.get<std::string>();
            } else if (reader.peek() == JsonReader::Kind::Array) {
                reader.beginArray();
                if (!reader.nextElement() || reader.peek() != JsonReader::Kind::String) continue;
                entry.id = reader.json().get<std::string>();
                if (!reader.nextElement() || reader.peek() != JsonReader::Kind::Object) continue;
                entry.form = reader.rawValue();
                if (reader.nextElement()) continue;
                reader.finish();
            } else {
                continue;
            }
            entries.push_back(std::move(entry));
            ++journalLines_;
        } catch (const std::exception&) {
            continue;
        }
    }
    return entries;
}

void OCPPRequestHandler::_readFile() {
    namespace fs = std::filesystem;
    // The changes since the file was last written.
    std::string journalBytes;
    const std::vector<JournalEntry> journal = readJournal(journalBytes);
    std::error_code ec;
    const bool haveFile = fs::is_regular_file(storageFile_, ec);
    if (!haveFile && journal.empty()) return;

    // A damaged file is never deleted: it is moved aside for diagnosis, and whatever could be
    // recovered from it is written back at once, so no request is lost by the load.
    auto keepAside = [this]() -> std::string {
        try {
            return framework::keepAside(storageFile_).string();
        } catch (const std::exception& e) {
            framework::logError(*logger, "!!! COULD NOT MOVE {} ASIDE: {} !!!", storageFile_,
                                e.what());
            return {};
        }
    };

    // The file is read member by member, each request straight into its records: no document
    // of the whole file. A repeated id keeps its first place and its last text.
    std::optional<std::string> bytes;
    std::unordered_map<std::string, std::size_t> places;
    std::vector<std::pair<const std::string*, std::string_view>> members;
    JsonReader::Kind topLevel = JsonReader::Kind::Object;
    try {
        if (haveFile) bytes = framework::readFile(storageFile_);
        if (!bytes) bytes = std::string("{}");  // none, or gone since the check
        JsonReader reader(*bytes);
        topLevel = reader.peek();
        if (topLevel == JsonReader::Kind::Object) {
            reader.beginObject();
            for (std::string_view key; reader.nextKey(key);) {
                const auto [place, fresh] = places.try_emplace(std::string(key), members.size());
                if (fresh) {
                    members.emplace_back(&place->first, reader.rawValue());
                } else {
                    members[place->second].second = reader.rawValue();
                }
            }
        } else {
            reader.skip();
        }
        reader.finish();
    } catch (const std::exception& e) {
        const std::string aside = keepAside();
        framework::logInfo(*logger,
                           "!!! COULD NOT READ JSON {}, (EXCEPTION-MSG: {} )-> CONTENT IS NOW "
                           "MOVED TO {} !!!",
                           storageFile_, e.what(), aside);
        rewriteFile_ = true;
        if (!aside.empty()) _writeFile();
        return;
    }

    if (topLevel != JsonReader::Kind::Object) {
        const std::string aside = keepAside();
        framework::logInfo(
            *logger, "!!! COULD NOT PARSE FILE {} -> CONTENT IS NOW MOVED TO {} !!! {}",
            storageFile_, aside,
            "the top level is " + std::string(JsonReader::kindName(topLevel)) + ", not a map");
        rewriteFile_ = true;
        if (!aside.empty()) _writeFile();
        return;
    }

    // The journal's changes, in their order: a removal leaves an empty form, a new id goes at
    // the end, a known one takes its new form in its place.
    std::vector<std::unique_ptr<std::string>> journalIds;
    for (const JournalEntry& entry : journal) {
        const auto place = places.find(entry.id);
        if (entry.form.empty()) {
            if (place != places.end()) {
                members[place->second].second = {};
                places.erase(place);
            }
        } else if (place != places.end()) {
            members[place->second].second = entry.form;
        } else {
            journalIds.push_back(std::make_unique<std::string>(entry.id));
            places.emplace(entry.id, members.size());
            members.emplace_back(journalIds.back().get(), entry.form);
        }
    }

    std::size_t unreadable = 0;
    for (const auto& [id, text] : members) {
        if (text.empty()) continue;  // taken out (its id may be gone with it)
        const std::string& name = *id;
        OCPPRequestPtr request;
        try {
            request = OCPPRequest::fromExportText(text);
        } catch (const std::exception& e) {
            // One damaged member costs that member only.
            ++unreadable;
            framework::logWarning(*logger,
                                  "!!! OFFLINE REQUEST: {} COULD NOT BE REBUILT FROM {}: {}", name,
                                  storageFile_, e.what());
            continue;
        }
        addRequestFromFile(request);
    }

    if (unreadable == 0) {
        // The file already holds this content: nothing is written, unless the journal took
        // requests out of it.
        for (const auto& [key, request] : _openRequests)
            if (isStored(*request)) noteOnDisk(key, *request);
        if (journalLines_ > 0) writeWholeFile();
        return;
    }
    const std::string aside = keepAside();
    framework::logWarning(*logger,
                          "!!! {} UNREADABLE OFFLINE REQUEST(S) IN {}: FILE MOVED TO {}, THE "
                          "OTHERS ARE KEPT !!!",
                          unreadable, storageFile_, aside);
    // Unless the file could not be moved (it still holds every readable request then), the
    // recovered requests are written back right away.
    rewriteFile_ = true;
    if (!aside.empty()) _writeFile();
}

}  // namespace ocpp
