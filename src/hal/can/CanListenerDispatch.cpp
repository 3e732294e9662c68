#include "hal/can/CanListenerDispatch.hpp"

#include "framework/logging/Logger.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace hal::detail {

CanListenerDispatch::CanListenerDispatch(std::uint32_t canId, CanListenerOptions options)
    : canId_(canId), options_(std::move(options)), awaitingResume_(options_.timeout.has_value()) {}

void CanListenerDispatch::frameReceived(const CANFrameData& frame) {
    if (removed_) return;
    if (awaitingResume_) {
        awaitingResume_ = false;
        if (options_.receivingResumedCallback) {
            try {
                options_.receivingResumedCallback(canId_);
            } catch (...) {
                logCallbackFailure("resumed callback", canId_);
            }
        }
    }
    if (removed_ || !options_.callback) return;
    try {
        options_.callback(frame);
    } catch (...) {
        logCallbackFailure("receive callback", canId_);
    }
}

void CanListenerDispatch::timedOut() {
    if (removed_ || !supervised()) return;
    awaitingResume_ = true;
    if (!options_.timeoutCallback) return;
    try {
        options_.timeoutCallback(canId_);
    } catch (...) {
        logCallbackFailure("time-out callback", canId_);
    }
}

void logCallbackFailure(std::string_view what, std::uint32_t canId) noexcept {
    try {
        std::string reason = "unknown error";
        try {
            throw;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        framework::getLogger("SocketCan")
            ->error(fmt::format("{} for canId={:#x} failed: {}", what, canId, reason));
    } catch (...) {
    }
}

}  // namespace hal::detail
