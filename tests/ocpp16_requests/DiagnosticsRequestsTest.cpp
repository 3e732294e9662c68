// GetDiagnostics: the file name of a started upload, none while one runs or for a refused target.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include <stdexcept>

namespace ocpp::testing {
namespace {

class DiagnosticsRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        OcppControllerOptions options;
        // Packing fails at once: the upload ends as UploadFailed without a transfer.
        options.logArchiveBuilder = [](const std::string&) -> std::string {
            throw std::runtime_error("no logs here");
        };
        build({}, std::move(options));
        startRecording();
    }
};

TEST_F(DiagnosticsRequests, FileNameOnlyForAStartedUpload) {
    EXPECT_EQ(answerPayload("GetDiagnostics", {{"location", "file:///etc/"}}), Json::object());
    EXPECT_FALSE(controller->diagnosticsRunning);

    const Json started = answerPayload("GetDiagnostics", {{"location", "ftp://127.0.0.1:9/logs"}});
    ASSERT_TRUE(started.contains("fileName")) << started.dump();
    EXPECT_NE(started["fileName"].get<std::string>().find("_logs_"), std::string::npos);
    EXPECT_TRUE(controller->diagnosticsRunning);
    // One at a time.
    EXPECT_EQ(answerPayload("GetDiagnostics", {{"location", "ftp://127.0.0.1:9/logs"}}),
              Json::object());
    // The packing runs on the worker pool: wait for its end in real time, bounded.
    ASSERT_TRUE(loop.waitForIo([&] { return !controller->diagnosticsRunning; }, 20.0));
    EXPECT_TRUE(lines->contains("no logs here"));
}

}  // namespace
}  // namespace ocpp::testing
