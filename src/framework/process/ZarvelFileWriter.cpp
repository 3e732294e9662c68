#include "framework/process/ZarvelFileWriter.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"

namespace framework {

ZarvelFileWriter::ZarvelFileWriter(Router& router) {
    // Only the requests of this process: every process has a writer of its own, and two writers
    // racing on one file could leave older content last.
    router.registerLocalHandler<WriteToFile>([](const WriteToFile& r) { write(r); });
}

bool ZarvelFileWriter::write(const WriteToFile& request) {
    static const auto logger = getLogger("FileWriter");
    try {
        if (request.path.empty()) throw std::invalid_argument("empty path");
        if (request.mode == FileWritingMode::WRITE_TEXT_OVERRIDE) {
            writeFileAtomic(request.path, request.data);
        } else if (request.mode == FileWritingMode::WRITE_TEXT_APPEND_BUFFERED) {
            appendFileBuffered(request.path, request.data);
        } else if (request.mode == FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED) {
            truncateFileBuffered(request.path);
        } else {
            appendFileDurable(request.path, request.data);
        }
        return true;
    } catch (const std::exception& e) {
        logError(*logger, "Cannot write {}: {}", request.path, e.what());
        return false;
    }
}

}  // namespace framework
