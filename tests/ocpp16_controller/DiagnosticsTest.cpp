// The diagnostics upload against a local FTP server (tests/peers/ftp, pyftpdlib) on 127.0.0.1:
// the archive of the log files arrives, the central system is told Uploading and Uploaded and
// the archive is removed; an unreachable server gives UploadFailed; a file: target is refused.

#include "tests/ocpp16_controller/ControllerFixture.hpp"
#include "tests/net_ws/PeerProcess.hpp"

#include "framework/async/Task.hpp"
#include "ocpp/ocpp16/controller/FileTransferClient.hpp"

#include <fstream>
#include <sstream>

using namespace ocpp;
using namespace ocpp::testing;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Diagnostics : public ControllerFixture {
  protected:
    Diagnostics() {
        const auto logs = framework::Paths::resolve(OcppController::LOG_DIRECTORY);
        std::filesystem::create_directories(logs);
        std::ofstream(logs / "AUXILIARY.log") << "aux log line\n";
        std::ofstream(logs / "CONTROL.log.1") << "control log line\n";
        std::ofstream(logs / "config.json") << "{\"secret\": 1}\n";
        addPlug("Plug1", 1);
        start();
        running();
        std::filesystem::create_directories(home);
    }

    unsigned short startFtp() {
        ftp = std::make_unique<net::test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/ftp/ftp_server.py",
            home.string(), "diag", "s3cret"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            ftp->poll();
            for (const auto& line : ftp->lines()) {
                const auto event = Json::parse(line, nullptr, false);
                if (event.is_object() && event.contains("port")) return event["port"].get<unsigned short>();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the FTP server did not start");
    }

    // Runs the upload to its end (the flag drops) within a real-time limit.
    void upload(const std::string& name, const std::string& target) {
        auto task = framework::Task::create(loop, controller->backupAndUploadLogs(name, target), "t");
        ASSERT_TRUE(loop.waitForIo([&] { return task->done() && !controller->diagnosticsRunning; },
                                   60.0));
    }
    std::vector<std::string> diagnosticsStatuses() {
        std::vector<std::string> found;
        for (const auto& s : link.sent)
            if (s.message->className() == "DiagnosticsStatusNotificationRequest")
                found.push_back(s.message->field("status").json().get<std::string>());
        return found;
    }
    bool logMentions(std::string_view text) { return lines->contains(text); }

    std::filesystem::path home = dir / "ftp-home";
    std::unique_ptr<net::test::PeerProcess> ftp;
};

TEST_F(Diagnostics, ArchiveArrivesAndIsRemoved) {
    const unsigned short port = startFtp();
    const std::string name = controller->generateGetDiagnosticsFilename();
    upload(name, "ftp://diag:s3cret@127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(diagnosticsStatuses(), (std::vector<std::string>{"Uploading", "Uploaded"}));
    ASSERT_TRUE(std::filesystem::exists(home / name));
    const std::string archive = readAll(home / name);
    EXPECT_EQ(archive.substr(0, 2), "PK");
    EXPECT_NE(archive.find("AUXILIARY.log"), std::string::npos);
    EXPECT_NE(archive.find("CONTROL.log.1"), std::string::npos);
    EXPECT_EQ(archive.find("config.json"), std::string::npos);
    const auto local = framework::Paths::resolve(OcppController::DIAGNOSTICS_DIRECTORY) / name;
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(logMentions("*** Uploaded Diagnostics File ***"));
    EXPECT_TRUE(logMentions("removed after upload"));
    EXPECT_FALSE(logMentions("s3cret"));
}

TEST_F(Diagnostics, UnreachableServerFails) {
    // A port nothing listens on (the FTP server's, once it has gone).
    const unsigned short port = startFtp();
    ftp.reset();
    upload("x.zip", "ftp://diag:s3cret@127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(diagnosticsStatuses(), (std::vector<std::string>{"Uploading", "UploadFailed"}));
    EXPECT_TRUE(logMentions("*** Could not upload File ***"));
    EXPECT_TRUE(logMentions("ftp://***@127.0.0.1:"));
    EXPECT_FALSE(logMentions("s3cret"));
    EXPECT_FALSE(std::filesystem::exists(
        framework::Paths::resolve(OcppController::DIAGNOSTICS_DIRECTORY) / "x.zip"));
}

TEST_F(Diagnostics, OnlyTransferSchemesAreAccepted) {
    struct Case {
        const char* target;
        bool allowed;
    };
    const Case cases[] = {{"file:///etc", false},        {"scp://h/x", false},
                          {"/data/x", false},            {"ftp://h/", true},
                          {"FTPS://h/", true},           {"https://u:p@h/up", true},
                          {"http://h:8080/diag", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(FileTransferClient::isAllowedTarget(c.target), c.allowed);
    }
    // Logged without credentials and without a query (a pre-signed link's token).
    const std::pair<const char*, const char*> logged[] = {
        {"ftp://u:p@h:21/x", "ftp://***@h:21/x"},
        {"https://h/fw.bin?X-Amz-Signature=ab&X-Amz-Credential=cd", "https://h/fw.bin?***"},
        {"https://u:p@h/up?token=a#part", "https://***@h/up?***"},
        {"https://h/up#token", "https://h/up#***"},
        {"ftp://h/x@y", "ftp://h/x@y"},
        {"https://h?t=1", "https://h?***"},
    };
    for (const auto& [url, text] : logged) EXPECT_EQ(FileTransferClient::redactUrl(url), text) << url;
    // The file's name encoded into the location's path, its query and fragment after it.
    const std::pair<const char*, const char*> targets[] = {
        {"ftp://h/logs", "ftp://h/logs/a%20b%23c%3Fd%2541_-.~z.zip"},
        {"ftp://u:p@h", "ftp://u:p@h/a%20b%23c%3Fd%2541_-.~z.zip"},
        {"http://h/up/", "http://h/up//a%20b%23c%3Fd%2541_-.~z.zip"},
        {"https://h/up?token=a/b#part", "https://h/up/a%20b%23c%3Fd%2541_-.~z.zip?token=a/b#part"},
        {"https://h/up#part", "https://h/up/a%20b%23c%3Fd%2541_-.~z.zip#part"},
    };
    for (const auto& [location, target] : targets)
        EXPECT_EQ(FileTransferClient::uploadTarget(location, "a b#c?d%41_-.~z.zip"), target);

    upload("x.zip", "file:///tmp/user:pw@x");
    EXPECT_EQ(diagnosticsStatuses(), std::vector<std::string>{"UploadFailed"});
    EXPECT_FALSE(logMentions("pw@"));
    EXPECT_FALSE(std::filesystem::exists(
        framework::Paths::resolve(OcppController::DIAGNOSTICS_DIRECTORY) / "x.zip"));
}

TEST_F(Diagnostics, PackingFailureReportsUploadFailed) {
    upload("../escape.zip", "ftp://127.0.0.1:1");
    EXPECT_EQ(diagnosticsStatuses(), std::vector<std::string>{"UploadFailed"});
    EXPECT_TRUE(logMentions("Did run into exception while packing not a plain archive file name"));
    EXPECT_FALSE(controller->diagnosticsRunning);
}

TEST_F(Diagnostics, FileName) {
    set("OCPP/ConnectionParameters/ChargeBoxSerialNumber", "S1");
    set("OCPP/ConnectionParameters/ChargePointModel", "M1");
    env.zarvelVersion = "V1";
    build();
    const std::string name = controller->generateGetDiagnosticsFilename();
    ASSERT_EQ(name.size(), std::string("240501-100000_logs_S1_M1_V1.zip").size()) << name;
    EXPECT_EQ(name.substr(6, 1), "-");
    EXPECT_EQ(name.substr(13), "_logs_S1_M1_V1.zip");
    // A part that would make it a path, or hold a control character, is made plain.
    set("OCPP/ConnectionParameters/ChargePointModel", "DC/150\tkW");
    EXPECT_EQ(controller->generateGetDiagnosticsFilename().substr(13), "_logs_S1_DC_150_kW_V1.zip");
}

}  // namespace
