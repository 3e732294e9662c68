#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ocpp {

namespace {

std::string schemeOf(const std::string& url) {
    const auto colon = url.find("://");
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

// libcurl and what it pulls in (TLS, SSH, LDAP, Kerberos: some 4 MB resident) are loaded with
// the first transfer, not with the process: most runs never transfer a file. Loaded once and
// kept; its global set-up runs then.
struct Curl {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_global_cleanup) globalCleanup = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    std::string error;  // why it is not there
};

template <class F>
bool bind(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(::dlsym(library, name));
    return fn != nullptr;
}

const Curl& curlLibrary() {
    static Curl curl;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            curl.error = std::string("libcurl is not available: ") + (why ? why : "unknown error");
            return;
        }
        if (!bind(library, "curl_global_init", curl.globalInit) ||
            !bind(library, "curl_global_cleanup", curl.globalCleanup) ||
            !bind(library, "curl_easy_init", curl.init) || !bind(library, "curl_easy_setopt", curl.setopt) ||
            !bind(library, "curl_easy_perform", curl.perform) ||
            !bind(library, "curl_easy_cleanup", curl.cleanup) ||
            !bind(library, "curl_easy_strerror", curl.strerror)) {
            curl = Curl{.error = "libcurl lacks a function it should have"};
            return;
        }
        curl.globalInit(CURL_GLOBAL_DEFAULT);
        static const Curl& loaded = curl;
        std::atexit([] { loaded.globalCleanup(); });
    });
    return curl;
}

// Upload schemes only (redirects to the secure ones), verified TLS, bounded times, no signals
// on the worker thread, an HTTP error status counted as a failure.
void setCommonOptions(const Curl& lib, CURL* curl) {
    lib.setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps,http,https");
    lib.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftps,https");
    lib.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.setopt(curl, CURLOPT_CONNECTTIMEOUT, FileTransferClient::CONNECT_TIMEOUT);
    lib.setopt(curl, CURLOPT_TIMEOUT, FileTransferClient::TRANSFER_TIMEOUT);
    lib.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.setopt(curl, CURLOPT_FAILONERROR, 1L);
}

// The download's sink: counts what it writes and stops the transfer at the bound, also for an
// answer without a declared length.
struct BoundedFile {
    std::FILE* file;
    std::int64_t left;
    bool overLimit = false;
};

std::size_t writeBounded(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BoundedFile*>(user);
    const std::size_t bytes = size * count;
    if (static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(sink->left)) {
        sink->overLimit = true;
        return 0;
    }
    sink->left -= static_cast<std::int64_t>(bytes);
    return std::fwrite(data, 1, bytes, sink->file);
}

}  // namespace

FileTransferClient::FileTransferClient(std::shared_ptr<framework::Logger> logger,
                                       std::int64_t maxDownloadSize)
    : logger_(std::move(logger)), maxDownloadSize_(maxDownloadSize) {}

bool FileTransferClient::isAllowedTarget(const std::string& url) {
    const std::string scheme = schemeOf(url);
    return scheme == "ftp" || scheme == "ftps" || scheme == "http" || scheme == "https";
}

std::string FileTransferClient::redactUrl(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return url;
    const auto authorityStart = start + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const auto at = authority.rfind('@');
    if (at == std::string::npos) return url;
    return url.substr(0, authorityStart) + "***@" + authority.substr(at + 1) +
           (authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd));
}

void FileTransferClient::startUpload(framework::Loop& loop, const std::string& target,
                                     const std::string& filePath,
                                     std::function<void(Result)> callback) {
    if (!isAllowedTarget(target)) {
        framework::logWarning(*logger_,
                              "!!! Upload refused: scheme '{}' (only ftp, ftps, http and https)",
                              schemeOf(target));
        loop.post([callback] { callback(Result::TRANSFER_REFUSED); });
        return;
    }
    // On the loop thread, not a worker: libcurl's global set-up is not thread-safe, and state it
    // leaves with a worker thread would live as long as the pool.
    curlLibrary();
    framework::Task::create(loop,
                            run(logger_, [target, filePath] { return upload(target, filePath); },
                                "Upload to " + redactUrl(target), std::move(callback)),
                            "FileTransferClient-upload");
}

// Parameters by value: the coroutine keeps its own copies while it waits.
boost::asio::awaitable<void> FileTransferClient::run(std::shared_ptr<framework::Logger> logger,
                                                     std::function<std::string()> work, std::string what,
                                                     std::function<void(Result)> callback) {
    std::string error;
    try {
        error = co_await framework::WorkerPool::shared().run(work);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) framework::logWarning(*logger, "!!! {} failed: {}", what, error);
    callback(error.empty() ? Result::TRANSFER_SUCCESS : Result::TRANSFER_FAILED);
}

std::string FileTransferClient::upload(const std::string& target, const std::string& filePath) {
    std::FILE* file = std::fopen(filePath.c_str(), "rb");
    if (file == nullptr) return "cannot open the file to upload";
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const Curl& lib = curlLibrary();
    CURL* curl = lib.init ? lib.init() : nullptr;
    if (curl == nullptr) {
        std::fclose(file);
        return lib.init ? "no transfer handle" : lib.error;
    }
    lib.setopt(curl, CURLOPT_URL, target.c_str());
    lib.setopt(curl, CURLOPT_UPLOAD, 1L);
    lib.setopt(curl, CURLOPT_READDATA, file);
    lib.setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? 0 : size));
    setCommonOptions(lib, curl);
    const CURLcode code = lib.perform(curl);
    lib.cleanup(curl);
    std::fclose(file);
    // curl's text names the failure, never the URL's credentials.
    return code == CURLE_OK ? std::string() : std::string(lib.strerror(code));
}

void FileTransferClient::startDownload(framework::Loop& loop, const std::string& source,
                                       const std::string& filePath,
                                       std::function<void(Result)> callback) {
    if (!isAllowedTarget(source)) {
        framework::logWarning(*logger_,
                              "!!! Download refused: scheme '{}' (only ftp, ftps, http and https)",
                              schemeOf(source));
        loop.post([callback] { callback(Result::TRANSFER_REFUSED); });
        return;
    }
    curlLibrary();
    framework::Task::create(loop,
                            run(logger_,
                                [source, filePath, maxSize = maxDownloadSize_] {
                                    return download(source, filePath, maxSize);
                                },
                                "Download from " + redactUrl(source), std::move(callback)),
                            "FileTransferClient-download");
}

std::string FileTransferClient::download(const std::string& source, const std::string& filePath,
                                         std::int64_t maxSize) {
    // Written beside the target and renamed once complete: a broken transfer leaves nothing.
    const std::string partial = filePath + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return "cannot create the file to download into";
    const Curl& lib = curlLibrary();
    CURL* curl = lib.init ? lib.init() : nullptr;
    if (curl == nullptr) {
        std::fclose(file);
        std::remove(partial.c_str());
        return lib.init ? "no transfer handle" : lib.error;
    }
    lib.setopt(curl, CURLOPT_URL, source.c_str());
    lib.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.setopt(curl, CURLOPT_MAXREDIRS, 5L);
    BoundedFile sink{file, maxSize};
    lib.setopt(curl, CURLOPT_WRITEFUNCTION, &writeBounded);
    lib.setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Refuses a declared length beyond the bound before anything is written.
    lib.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
    setCommonOptions(lib, curl);
    const CURLcode code = lib.perform(curl);
    lib.cleanup(curl);
    const bool closed = std::fclose(file) == 0;
    if (code != CURLE_OK || !closed || std::rename(partial.c_str(), filePath.c_str()) != 0) {
        std::remove(partial.c_str());
        if (sink.overLimit)
            return "the file is larger than " + std::to_string(maxSize) + " bytes";
        return code != CURLE_OK ? std::string(lib.strerror(code))
                                : std::string("cannot store the downloaded file");
    }
    return {};
}

}  // namespace ocpp
