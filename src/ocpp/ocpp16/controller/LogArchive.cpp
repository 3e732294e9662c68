#include "ocpp/ocpp16/controller/LogArchive.hpp"

#include <openssl/crypto.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ocpp {

namespace {

std::string zipError(zip_t* archive) {
    const char* text = archive != nullptr ? zip_strerror(archive) : nullptr;
    return text != nullptr ? text : "unknown zip error";
}

}  // namespace

void LogArchive::prepare() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

std::size_t LogArchive::removeLeftovers(const std::filesystem::path& outputDir) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(outputDir, ec)) {
        if (!std::filesystem::is_regular_file(entry.symlink_status())) continue;
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) ++removed;
    }
    return removed;
}

std::string LogArchive::generateLogBackup(const std::filesystem::path& logDir,
                                          const std::filesystem::path& outputDir,
                                          const std::string& fileName) {
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos)
        throw std::invalid_argument("not a plain archive file name: '" + fileName + "'");
    std::filesystem::create_directories(outputDir);
    const std::filesystem::path archivePath = outputDir / fileName;

    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logDir, ec)) {
        // symlink_status: a link is never followed out of the log directory.
        if (!std::filesystem::is_regular_file(entry.symlink_status())) continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".log") == std::string::npos) continue;
        logs.push_back(entry.path());
    }
    std::sort(logs.begin(), logs.end());

    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string text = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw std::runtime_error("cannot create " + archivePath.string() + ": " + text);
    }
    for (const auto& log : logs) {
        zip_source_t* source = zip_source_file(archive, log.c_str(), 0, -1);
        if (source == nullptr ||
            zip_file_add(archive, log.filename().c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source != nullptr) zip_source_free(source);
            const std::string text = zipError(archive);
            zip_discard(archive);
            std::filesystem::remove(archivePath, ec);
            throw std::runtime_error("cannot add " + log.filename().string() + ": " + text);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string text = zipError(archive);
        zip_discard(archive);
        std::filesystem::remove(archivePath, ec);
        throw std::runtime_error("cannot write " + archivePath.string() + ": " + text);
    }
    // An archive of no files is not written by libzip: leave an empty one all the same.
    if (!std::filesystem::exists(archivePath)) {
        zip_t* empty = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (empty != nullptr) zip_discard(empty);
        throw std::runtime_error("no log files in " + logDir.string());
    }
    return archivePath.string();
}

}  // namespace ocpp
