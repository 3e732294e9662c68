// The open-request file of OCPPRequestHandler.

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/JsonDump.hpp"
#include "ocpp/ocpp16/OCPPRequestHandler.hpp"

#include <filesystem>
#include <stdexcept>

namespace ocpp {

bool OCPPRequestHandler::isStored(const OCPPRequest& request) const {
    return request.bTransactionRelated ||
           (request.bPersistent && request.status != OCPPRequest::COMPLETED);
}

std::string OCPPRequestHandler::_getExportRequestQueue() const {
    // The bytes of json.dumps of the map {key: export} in queue order, written member by member:
    // an ordered JSON object would look every key up linearly while it is being filled. A
    // request's member text is kept while what it is made from stays the same, so draining a
    // long queue does not export every remaining request again at each step.
    std::string out = "{";
    bool first = true;
    for (const auto& [key, request] : _openRequests) {
        if (!isStored(*request)) continue;
        if (!first) out += ", ";
        first = false;
        ExportCache& entry = exportCache_[key];
        if (entry.text.empty() || entry.message.lock() != request->reqMsg ||
            entry.ocppTransactionId != request->ocppTransactionId ||
            entry.priority != request->priority ||
            entry.bTransactionRelated != request->bTransactionRelated ||
            entry.bPersistent != request->bPersistent) {
            entry.message = request->reqMsg;
            entry.ocppTransactionId = request->ocppTransactionId;
            entry.priority = request->priority;
            entry.bTransactionRelated = request->bTransactionRelated;
            entry.bPersistent = request->bPersistent;
            entry.text = framework::jsonDump(Json(key));
            entry.text += ": ";
            entry.text += framework::jsonDump(request->exportRequest());
        }
        out += entry.text;
    }
    out += "}";
    // Entries of requests that left the queue are dropped now and then, not at every write.
    if (exportCache_.size() > 2 * _openRequests.size() + 16) {
        for (auto it = exportCache_.begin(); it != exportCache_.end();) {
            it = _openRequests.contains(it->first) ? std::next(it) : exportCache_.erase(it);
        }
    }
    return out;
}

void OCPPRequestHandler::_writeFile() {
    fileWritePending_ = false;
    std::string content = _getExportRequestQueue();
    if (content == _exportedRequestQueue) return;
    _router.send(framework::WriteToFile{.path = storageFile_,
                                        .data = content,
                                        .mode = framework::FileWritingMode::WRITE_TEXT_OVERRIDE});
    _exportedRequestQueue = std::move(content);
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

void OCPPRequestHandler::_readFile() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(storageFile_, ec)) return;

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

    Json content;
    try {
        const auto bytes = framework::readFile(storageFile_);
        if (!bytes) return;  // gone since the check
        content = Json::parse(*bytes);
    } catch (const std::exception& e) {
        const std::string aside = keepAside();
        framework::logInfo(*logger,
                           "!!! COULD NOT READ JSON {}, (EXCEPTION-MSG: {} )-> CONTENT IS NOW "
                           "MOVED TO {} !!!",
                           storageFile_, e.what(), aside);
        _exportedRequestQueue.clear();
        if (!aside.empty()) _writeFile();
        return;
    }

    if (!content.is_object()) {
        const std::string aside = keepAside();
        framework::logInfo(*logger,
                           "!!! COULD NOT PARSE FILE {} -> CONTENT IS NOW MOVED TO {} !!! {}",
                           storageFile_, aside,
                           std::string("the top level is ") + content.type_name() + ", not a map");
        _exportedRequestQueue.clear();
        if (!aside.empty()) _writeFile();
        return;
    }

    std::size_t unreadable = 0;
    for (const auto& [name, value] : content.items()) {
        OCPPRequestPtr request;
        try {
            request = OCPPRequest::fromExport(value);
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
        // The file already holds this content: nothing is written.
        _exportedRequestQueue = _getExportRequestQueue();
        _writeFile();
        return;
    }
    const std::string aside = keepAside();
    framework::logWarning(*logger,
                          "!!! {} UNREADABLE OFFLINE REQUEST(S) IN {}: FILE MOVED TO {}, THE "
                          "OTHERS ARE KEPT !!!",
                          unreadable, storageFile_, aside);
    // Unless the file could not be moved (it still holds every readable request then), the
    // recovered requests are written back right away.
    _exportedRequestQueue.clear();
    if (!aside.empty()) _writeFile();
}

}  // namespace ocpp
