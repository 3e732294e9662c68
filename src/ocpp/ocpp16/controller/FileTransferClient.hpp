#pragma once
// Uploads one file to, or downloads one file from, an ftp, ftps, http or https peer (libcurl);
// the result comes back on the loop through the callback. TLS peers are verified against the
// system's trust store. Any other scheme (file:, scp:, ...) is refused without a transfer, and
// the user-info part of a target (credentials) never appears in a log line.
//
// Transfers run on threads of the client's own (started with the first transfer), never on the
// process-wide worker pool: a stalled peer holds only its transfer, not the password checks or
// the bus work queued there. A transfer that moves fewer than `minBytesPerMinute` bytes in a
// minute (measured on the loop's clock) ends as failed, and so does every transfer that
// cancelAll() or stop() cancels; libcurl sees a cancellation within about a second. A transfer
// that keeps moving runs as long as it needs: there is no limit on its whole duration.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace framework {
class Logger;
class Loop;
}  // namespace framework

namespace ocpp {

class FileTransferClient {
  public:
    enum class Result { TRANSFER_SUCCESS, TRANSFER_FAILED, TRANSFER_REFUSED };
    static constexpr Result TRANSFER_SUCCESS = Result::TRANSFER_SUCCESS;
    // Seconds to reach the peer.
    static constexpr long CONNECT_TIMEOUT = 30;

    static constexpr std::int64_t MAX_DOWNLOAD_SIZE = 512LL * 1024 * 1024;
    // The least a transfer must move (both ways together) in each minute it runs.
    static constexpr std::int64_t MIN_BYTES_PER_MINUTE = 4096;
    // Transfers that run at once; more wait for a free one.
    static constexpr unsigned TRANSFER_THREADS = 2;

    // `maxDownloadSize`: bytes a download may write, whatever the peer declares.
    explicit FileTransferClient(std::shared_ptr<framework::Logger> logger,
                                std::int64_t maxDownloadSize = MAX_DOWNLOAD_SIZE,
                                std::int64_t minBytesPerMinute = MIN_BYTES_PER_MINUTE);
    // Cancels what still runs and waits for the transfer threads (about a second).
    ~FileTransferClient();
    FileTransferClient(const FileTransferClient&) = delete;
    FileTransferClient& operator=(const FileTransferClient&) = delete;

    // Verifies TLS peers against the certificates of `caFile` instead of the system's trust
    // store (a charger's own authority; the tests' peers).
    void setTrustedCaFile(std::string caFile) { caFile_ = std::move(caFile); }

    // True for a target whose scheme may be used (ftp, ftps, http, https; case-insensitive).
    static bool isAllowedTarget(const std::string& url);
    // The target as it may be logged (framework::loggableUrl): no user name, password or query,
    // cut to MAX_LOGGED_URL_BYTES and escaped (a central system chose it).
    static constexpr std::size_t MAX_LOGGED_URL_BYTES = 256;
    static std::string redactUrl(const std::string& url);
    // The target of `fileName` in the folder `location`: a "/" and the name, percent-encoded
    // (all but letters, digits and "-._~"), added to the location's path, its query and fragment
    // kept after them. The peer stores the file under `fileName` as it stands.
    static std::string uploadTarget(const std::string& location, const std::string& fileName);

    // Uploads `filePath` to `target` (http and https with PUT); `callback` is called once, on
    // `loop`.
    void startUpload(framework::Loop& loop, const std::string& target, const std::string& filePath,
                     std::function<void(Result)> callback);

    // Downloads `source` into `filePath` (at most `maxDownloadSize` bytes: a longer answer is
    // stopped there and fails; a failed download leaves no file); `callback` is called once, on
    // `loop`. A download ends where its peer says: at its declared length, its last chunk, or,
    // for an answer with neither, at the close (over TLS its close_notify: a TLS stream that
    // stops without one fails, as does a reset).
    void startDownload(framework::Loop& loop, const std::string& source, const std::string& filePath,
                       std::function<void(Result)> callback);

    // Runs blocking `work` that prepares or finishes a transfer (packing the file to upload) on
    // the transfer threads, not on the process's worker pool; the result, or what it threw.
    boost::asio::awaitable<std::string> runBlocking(std::function<std::string()> work);

    // Transfers started and not yet called back.
    std::size_t running() const;
    // Ends every running or waiting transfer as failed ("cancelled"); their callbacks follow on
    // the loop.
    void cancelAll();
    // cancelAll(), then waits until every callback has run, at most `limit` seconds (for the
    // process's shutdown); false when some had not.
    boost::asio::awaitable<bool> stop(framework::Loop& loop, double limit);

    struct Transfer;
    struct State;

  private:
    void start(framework::Loop& loop, std::function<std::string(Transfer&)> work, std::string what,
               std::function<void(Result)> callback);
    static boost::asio::awaitable<void> run(framework::Loop& loop, std::shared_ptr<State> state,
                                            std::shared_ptr<Transfer> transfer,
                                            std::function<std::string(Transfer&)> work,
                                            std::string what, std::function<void(Result)> callback);
    // Blocking, on a transfer thread; the error text, empty on success.
    static std::string download(Transfer& transfer, const std::string& source,
                                const std::string& filePath, std::int64_t maxSize);
    static std::string upload(Transfer& transfer, const std::string& target,
                              const std::string& filePath);
    std::shared_ptr<framework::Logger> logger_;
    std::int64_t maxDownloadSize_;
    std::string caFile_;
    std::shared_ptr<State> state_;
};

}  // namespace ocpp
