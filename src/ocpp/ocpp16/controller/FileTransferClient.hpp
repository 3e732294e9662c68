#pragma once
// Uploads one file to, or downloads one file from, an ftp, ftps, http or https peer (libcurl, on
// the worker pool); the result comes back on the loop through the callback. TLS peers are verified against the
// system's trust store. Any other scheme (file:, scp:, ...) is refused without a transfer, and
// the user-info part of a target (credentials) never appears in a log line.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace framework {
class Logger;
class Loop;
}  // namespace framework

namespace ocpp {

class FileTransferClient {
  public:
    enum class Result { TRANSFER_SUCCESS, TRANSFER_FAILED, TRANSFER_REFUSED };
    static constexpr Result TRANSFER_SUCCESS = Result::TRANSFER_SUCCESS;
    // Seconds: to reach the peer, and for the whole transfer.
    static constexpr long CONNECT_TIMEOUT = 30;
    static constexpr long TRANSFER_TIMEOUT = 600;

    static constexpr std::int64_t MAX_DOWNLOAD_SIZE = 512LL * 1024 * 1024;

    // `maxDownloadSize`: bytes a download may write, whatever the peer declares.
    explicit FileTransferClient(std::shared_ptr<framework::Logger> logger,
                                std::int64_t maxDownloadSize = MAX_DOWNLOAD_SIZE);

    // True for a target whose scheme may be used (ftp, ftps, http, https; case-insensitive).
    static bool isAllowedTarget(const std::string& url);
    // The target as it may be logged: user name and password replaced by "***".
    static std::string redactUrl(const std::string& url);

    // Uploads `filePath` to `target` (http and https with PUT); `callback` is called once, on
    // `loop`.
    void startUpload(framework::Loop& loop, const std::string& target, const std::string& filePath,
                     std::function<void(Result)> callback);

    // Downloads `source` into `filePath` (at most `maxDownloadSize` bytes: a longer answer is
    // stopped there and fails; a failed download leaves no file); `callback` is called once, on
    // `loop`.
    void startDownload(framework::Loop& loop, const std::string& source, const std::string& filePath,
                       std::function<void(Result)> callback);

  private:
    // Runs `work` on the worker pool; its error text (empty on success) is logged with `what`
    // and decides the result handed to `callback`.
    static boost::asio::awaitable<void> run(std::shared_ptr<framework::Logger> logger,
                                            std::function<std::string()> work, std::string what,
                                            std::function<void(Result)> callback);
    static std::string download(const std::string& source, const std::string& filePath,
                                std::int64_t maxSize);
    // Blocking, on a worker thread; the error text, empty on success.
    static std::string upload(const std::string& target, const std::string& filePath);
    std::shared_ptr<framework::Logger> logger_;
    std::int64_t maxDownloadSize_;
};

}  // namespace ocpp
