#include "framework/process/ZarvelFileWriter.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"

#include <cerrno>
#include <system_error>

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
        // What components hand over (queued requests with their id tags) is the owner's alone.
        if (request.mode == FileWritingMode::WRITE_TEXT_OVERRIDE) {
            writeFileAtomic(request.path, request.data, SECRET_FILE_MODE);
        } else if (request.mode == FileWritingMode::WRITE_TEXT_APPEND_BUFFERED) {
            appendFileBuffered(request.path, request.data, SECRET_FILE_MODE);
        } else if (request.mode == FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED) {
            truncateFileBuffered(request.path);
            if (!restrictToOwner(request.path)) throw std::system_error(errno, std::generic_category(), "cannot restrict");
        } else {
            appendFileDurable(request.path, request.data, SECRET_FILE_MODE);
        }
        return true;
    } catch (const std::exception& e) {
        logError(*logger, "Cannot write {}: {}", request.path, e.what());
        return false;
    }
}

}  // namespace framework
