#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include "framework/logging/OutsideLog.hpp"
#include "framework/util/UrlText.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/WorkerPool.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace ocpp {

// One transfer as its thread and the loop share it.
struct FileTransferClient::Transfer {
    // Set on the loop; libcurl's progress calls end the transfer once they see it.
    std::atomic<bool> cancelled{false};
    // Bytes moved so far, both ways; written by the transfer thread.
    std::atomic<std::int64_t> moved{0};
    // Raises `moved` to `bytes` (libcurl's counts and the bytes written reach it apart).
    void reached(std::int64_t bytes) {
        std::int64_t seen = moved.load(std::memory_order_relaxed);
        while (bytes > seen && !moved.compare_exchange_weak(seen, bytes, std::memory_order_release,
                                                           std::memory_order_relaxed)) {
        }
    }
    // Why it was cancelled; written on the loop before `cancelled`, read on the loop.
    std::string reason;
    // Trusted authorities instead of the system's; set before the transfer starts.
    std::string caFile;

    void cancel(std::string why) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        reason = std::move(why);
        cancelled.store(true, std::memory_order_release);
    }
};

// What the client's transfers share; kept by each running transfer, so a transfer that ends after
// the client is gone finds it still there.
struct FileTransferClient::State {
    State(std::shared_ptr<framework::Logger> log, std::int64_t floor)
        : logger(std::move(log)), minBytesPerMinute(floor) {}
    const std::shared_ptr<framework::Logger> logger;
    const std::int64_t minBytesPerMinute;
    std::unique_ptr<framework::WorkerPool> threads;
    std::vector<std::shared_ptr<Transfer>> active;
    std::vector<std::shared_ptr<framework::AsyncEvent>> idleWaiters;
};

namespace {

// The floor of bytes per minute, checked on the loop's clock: a transfer that moved less in the
// last minute is cancelled.
class FloorWatch : public std::enable_shared_from_this<FloorWatch> {
  public:
    FloorWatch(framework::Loop& loop, std::shared_ptr<FileTransferClient::Transfer> transfer,
               std::int64_t floor)
        : loop_(loop), transfer_(std::move(transfer)), floor_(floor) {}
    void arm() {
        if (floor_ <= 0) return;
        call_ = loop_.callLater(kWindow, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->check();
        });
    }
    void disarm() { call_.cancel(); }

  private:
    static constexpr double kWindow = 60.0;
    void check() {
        const std::int64_t now = transfer_->moved.load(std::memory_order_relaxed);
        if (now - seen_ < floor_) {
            transfer_->cancel(
                fmt::format("moved {} bytes in the last {:.0f} s (at least {} needed)", now - seen_,
                            kWindow, floor_));
            return;
        }
        seen_ = now;
        arm();
    }
    framework::Loop& loop_;
    std::shared_ptr<FileTransferClient::Transfer> transfer_;
    const std::int64_t floor_;
    std::int64_t seen_ = 0;
    framework::DelayedCall call_;
};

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
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    // OpenSSL's, as libcurl uses it (none with another TLS library): sees the peer's alerts.
    void (*setInfoCallback)(void* sslContext, void (*)(const void*, int, int)) = nullptr;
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
            !bind(library, "curl_easy_strerror", curl.strerror) ||
            !bind(library, "curl_easy_getinfo", curl.getinfo)) {
            curl = Curl{.error = "libcurl lacks a function it should have"};
            return;
        }
        // Looked up among libcurl's own libraries: the OpenSSL its contexts come from.
        decltype(&curl_version_info) version = nullptr;
        bind(library, "curl_version_info", version);
        const curl_version_info_data* info = version ? version(CURLVERSION_NOW) : nullptr;
        if (info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL"))
            bind(library, "SSL_CTX_set_info_callback", curl.setInfoCallback);
        curl.globalInit(CURL_GLOBAL_DEFAULT);
        static const Curl& loaded = curl;
        std::atexit([] { loaded.globalCleanup(); });
    });
    return curl;
}

// Counts what moved and ends the transfer once it is cancelled (libcurl calls it about once a
// second also while nothing moves).
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<FileTransferClient::Transfer*>(user);
    transfer->reached(static_cast<std::int64_t>(downloaded + uploaded));
    return transfer->cancelled.load(std::memory_order_acquire) ? 1 : 0;
}

// Upload schemes only (redirects to the secure ones), verified TLS, a bounded time to reach the
// peer (none for the transfer: the floor ends a stalled one), no signals on the transfer thread,
// an HTTP error status counted as a failure, progress watched.
void setCommonOptions(const Curl& lib, CURL* curl, FileTransferClient::Transfer& transfer) {
    lib.setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    lib.setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    lib.setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps,http,https");
    lib.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "ftps,https");
    lib.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.setopt(curl, CURLOPT_CONNECTTIMEOUT, FileTransferClient::CONNECT_TIMEOUT);
    lib.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (!transfer.caFile.empty()) lib.setopt(curl, CURLOPT_CAINFO, transfer.caFile.c_str());
}

// How the peer ends a download's answer. An HTTP/1 body without a declared length and without
// chunked framing ends where the connection ends: over TLS only the peer's close_notify says
// that it is the end and not a cut connection (libcurl takes a bare close as the end).
struct AnswerEnd {
    bool lengthDeclared = false;
    bool chunked = false;
    // The TLS context carries the alert watch.
    bool watched = false;
    bool closeNotify = false;
};

// The answer being downloaded on this transfer thread (libcurl calls back on it).
thread_local AnswerEnd* currentAnswer = nullptr;

bool headerIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* end = static_cast<AnswerEnd*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim one) has its own framing.
        end->lengthDeclared = end->chunked = end->closeNotify = false;
    } else if (headerIs(line, "content-length")) {
        end->lengthDeclared = true;
    } else if (headerIs(line, "transfer-encoding")) {
        std::string value(line.substr(18));
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        end->chunked = value.find("chunked") != std::string::npos;
    }
    return size * count;
}

// OpenSSL's info callback: a close_notify alert read from the peer.
void onTlsInfo(const void*, int where, int value) {
    constexpr int kReadAlert = 0x4000 | 0x04;  // SSL_CB_READ_ALERT
    constexpr int kCloseNotify = 0;            // SSL_AD_CLOSE_NOTIFY
    if (currentAnswer && where == kReadAlert && (value & 0xFF) == kCloseNotify)
        currentAnswer->closeNotify = true;
}

CURLcode onTlsContext(CURL*, void* sslContext, void*) {
    const Curl& lib = curlLibrary();
    if (currentAnswer && lib.setInfoCallback) {
        lib.setInfoCallback(sslContext, &onTlsInfo);
        currentAnswer->watched = true;
    }
    return CURLE_OK;
}

// Why a download that libcurl took as complete is cut, or empty when it is whole.
std::string cutAnswer(const Curl& lib, CURL* curl, const AnswerEnd& end) {
    char* scheme = nullptr;
    long version = 0;
    if (lib.getinfo(curl, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr) return {};
    std::string name(scheme);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "https" || end.lengthDeclared || end.chunked) return {};
    if (lib.getinfo(curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1)
        return {};  // HTTP/2 and later end each answer in the protocol
    if (!end.watched)
        return "the answer has no declared length and the end of its TLS stream cannot be checked";
    if (!end.closeNotify)
        return "the TLS stream ended without close_notify before an answer without a declared "
               "length: the file may be cut";
    return {};
}

// The download's sink: counts what it writes and stops the transfer at the bound, also for an
// answer without a declared length. What it takes counts as moved before it is written.
struct BoundedFile {
    std::FILE* file;
    std::int64_t left;
    FileTransferClient::Transfer& transfer;
    std::int64_t written = 0;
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
    sink->written += static_cast<std::int64_t>(bytes);
    sink->transfer.reached(sink->written);
    return std::fwrite(data, 1, bytes, sink->file);
}

}  // namespace

FileTransferClient::FileTransferClient(std::shared_ptr<framework::Logger> logger,
                                       std::int64_t maxDownloadSize, std::int64_t minBytesPerMinute)
    : logger_(logger),
      maxDownloadSize_(maxDownloadSize),
      state_(std::make_shared<State>(std::move(logger), minBytesPerMinute)) {}

FileTransferClient::~FileTransferClient() {
    cancelAll();
    // Joins the transfer threads: each sees its cancellation within about a second.
    state_->threads.reset();
}

std::size_t FileTransferClient::running() const {
    return state_->active.size();
}

void FileTransferClient::cancelAll() {
    for (const auto& transfer : state_->active) transfer->cancel("cancelled");
}

boost::asio::awaitable<bool> FileTransferClient::stop(framework::Loop& loop, double limit) {
    cancelAll();
    if (state_->active.empty()) co_return true;
    auto idle = std::make_shared<framework::AsyncEvent>(loop);
    state_->idleWaiters.push_back(idle);
    auto wait = idle->wait(limit);
    co_return co_await std::move(wait);
}

boost::asio::awaitable<std::string> FileTransferClient::runBlocking(
    std::function<std::string()> work) {
    if (!state_->threads)
        state_->threads = std::make_unique<framework::WorkerPool>(TRANSFER_THREADS);
    co_return co_await state_->threads->run(std::move(work));
}

void FileTransferClient::start(framework::Loop& loop, std::function<std::string(Transfer&)> work,
                               std::string what, std::function<void(Result)> callback) {
    // On the loop thread, not a transfer thread: libcurl's global set-up is not thread-safe, and
    // state it leaves with a thread would live as long as that thread.
    curlLibrary();
    if (!state_->threads)
        state_->threads = std::make_unique<framework::WorkerPool>(TRANSFER_THREADS);
    auto transfer = std::make_shared<Transfer>();
    transfer->caFile = caFile_;
    state_->active.push_back(transfer);
    framework::Task::create(loop,
                            run(loop, state_, std::move(transfer), std::move(work), std::move(what),
                                std::move(callback)),
                            "FileTransferClient-transfer");
}

bool FileTransferClient::isAllowedTarget(const std::string& url) {
    const std::string scheme = schemeOf(url);
    return scheme == "ftp" || scheme == "ftps" || scheme == "http" || scheme == "https";
}

std::string FileTransferClient::redactUrl(const std::string& url) {
    return framework::OutsideLog::peerText(framework::loggableUrl(url), MAX_LOGGED_URL_BYTES);
}

std::string FileTransferClient::uploadTarget(const std::string& location,
                                             const std::string& fileName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(fileName.size() * 3);
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    const auto start = location.find("://");
    const auto pathEnd =
        location.find_first_of("?#", start == std::string::npos ? 0 : start + 3);
    if (pathEnd == std::string::npos) return location + "/" + encoded;
    return location.substr(0, pathEnd) + "/" + encoded + location.substr(pathEnd);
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
    start(
        loop, [target, filePath](Transfer& transfer) { return upload(transfer, target, filePath); },
        "Upload to " + redactUrl(target), std::move(callback));
}

// Parameters by value: the coroutine keeps its own copies while it waits.
boost::asio::awaitable<void> FileTransferClient::run(framework::Loop& loop,
                                                     std::shared_ptr<State> state,
                                                     std::shared_ptr<Transfer> transfer,
                                                     std::function<std::string(Transfer&)> work,
                                                     std::string what,
                                                     std::function<void(Result)> callback) {
    auto watch = std::make_shared<FloorWatch>(loop, transfer, state->minBytesPerMinute);
    watch->arm();
    std::string error;
    try {
        // A transfer cancelled while it waited for a thread does not start.
        std::function<std::string()> job = [work = std::move(work), transfer] {
            if (transfer->cancelled.load(std::memory_order_acquire))
                return std::string("cancelled");
            return work(*transfer);
        };
        auto op = state->threads->run(std::move(job));
        error = co_await std::move(op);
    } catch (const std::exception& e) {
        error = e.what();
    }
    watch->disarm();
    if (!error.empty() && transfer->cancelled.load(std::memory_order_acquire))
        error = transfer->reason;
    if (!error.empty() && state->logger)
        framework::logWarning(*state->logger, "!!! {} failed: {}", what, error);
    try {
        callback(error.empty() ? Result::TRANSFER_SUCCESS : Result::TRANSFER_FAILED);
    } catch (...) {
        // The transfer counts as ended whatever its callback did.
    }
    auto& active = state->active;
    active.erase(std::remove(active.begin(), active.end(), transfer), active.end());
    if (active.empty()) {
        for (const auto& idle : state->idleWaiters) idle->set();
        state->idleWaiters.clear();
    }
}

std::string FileTransferClient::upload(Transfer& transfer, const std::string& target,
                                       const std::string& filePath) {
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
    setCommonOptions(lib, curl, transfer);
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
    start(
        loop,
        [source, filePath, maxSize = maxDownloadSize_](Transfer& transfer) {
            return download(transfer, source, filePath, maxSize);
        },
        "Download from " + redactUrl(source), std::move(callback));
}

std::string FileTransferClient::download(Transfer& transfer, const std::string& source,
                                         const std::string& filePath, std::int64_t maxSize) {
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
    BoundedFile sink{file, maxSize, transfer};
    lib.setopt(curl, CURLOPT_WRITEFUNCTION, &writeBounded);
    lib.setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Refuses a declared length beyond the bound before anything is written.
    lib.setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
    AnswerEnd end;
    lib.setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    lib.setopt(curl, CURLOPT_HEADERDATA, &end);
    // Not every TLS library offers its context: then `end.watched` stays false.
    lib.setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
    setCommonOptions(lib, curl, transfer);
    currentAnswer = &end;
    const CURLcode code = lib.perform(curl);
    currentAnswer = nullptr;
    const std::string cut = code == CURLE_OK ? cutAnswer(lib, curl, end) : std::string();
    lib.cleanup(curl);
    const bool closed = std::fclose(file) == 0;
    if (!cut.empty()) {
        std::remove(partial.c_str());
        return cut;
    }
    // An answer without content (a "200 OK" of 0 bytes) is no file; one shorter than its
    // announced length fails in the transfer. The file is on disk whole before it is named.
    const bool empty = code == CURLE_OK && sink.written == 0;
    bool stored = false;
    if (code == CURLE_OK && closed && !empty) {
        try {
            framework::renameDurable(partial, filePath);
            stored = true;
        } catch (const std::system_error&) {
        }
    }
    if (!stored) {
        std::remove(partial.c_str());
        if (sink.overLimit)
            return "the file is larger than " + std::to_string(maxSize) + " bytes";
        if (empty) return "the downloaded file is empty";
        return code != CURLE_OK ? std::string(lib.strerror(code))
                                : std::string("cannot store the downloaded file");
    }
    return {};
}

}  // namespace ocpp
