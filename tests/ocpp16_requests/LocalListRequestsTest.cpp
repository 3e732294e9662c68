// SendLocalList and GetLocalListVersion on the local list file.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/controller/AuthorizationList.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace ocpp::testing {
namespace {

class LocalListRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        startRecording();
    }
    static Json item(const std::string& idTag, const char* status = "Accepted") {
        return {{"idTag", idTag}, {"idTagInfo", {{"status", status}}}};
    }
    Json send(int version, const char* type, Json list) {
        return answerPayload("SendLocalList", {{"listVersion", version},
                                               {"updateType", type},
                                               {"localAuthorisationList", std::move(list)}});
    }
    Json version() { return answerPayload("GetLocalListVersion", Json::object()); }
};

TEST_F(LocalListRequests, FullThenDifferentialKeptInTheFile) {
    EXPECT_EQ(version(), Json({{"listVersion", 0}}));
    EXPECT_EQ(send(3, "Full", {item("A"), item("B", "Blocked")}), Json({{"status", "Accepted"}}));
    EXPECT_EQ(version(), Json({{"listVersion", 3}}));
    EXPECT_EQ(send(3, "Differential", {item("C")}), Json({{"status", "VersionMismatch"}}));
    // An entry without its info removes the id tag.
    EXPECT_EQ(send(4, "Differential", {item("C"), Json{{"idTag", "A"}}}),
              Json({{"status", "Accepted"}}));
    EXPECT_FALSE(controller->localList->getBy("A"));
    ASSERT_TRUE(controller->localList->getBy("B"));
    EXPECT_EQ(controller->localList->getBy("B")->status, "Blocked");
    ASSERT_TRUE(controller->localList->getBy("C"));

    // The file holds the list: a new controller reads it back.
    std::ifstream in(framework::Paths::resolve(OcppController::LOCAL_LIST_FILE));
    std::stringstream text;
    text << in.rdbuf();
    const Json stored = Json::parse(text.str());
    EXPECT_EQ(stored["version"], 4);
    EXPECT_EQ(stored["users"].size(), 2u);

    // A full list replaces everything, even with a lower version.
    EXPECT_EQ(send(1, "Full", {item("D")}), Json({{"status", "Accepted"}}));
    EXPECT_FALSE(controller->localList->getBy("B"));
    EXPECT_EQ(controller->localList->size(), 1u);
}

// A list that could not be stored is answered Failed, and the version and entries stay those the
// next start finds.
TEST_F(LocalListRequests, AListThatCouldNotBeStoredLeavesVersionAndEntriesAsBefore) {
    ASSERT_EQ(send(3, "Full", {item("A")}), Json({{"status", "Accepted"}}));
    const std::string file = controller->localList->storageFile();
    const auto brokenDisk = [](const std::string& path, std::string_view) {
        throw std::system_error(std::make_error_code(std::errc::io_error), path);
    };
    controller->localList = std::make_unique<AuthorizationList>(
        framework::getLogger("OCPP"), file,
        AuthorizationList::Options{.writer = {.replace = brokenDisk, .append = brokenDisk}});
    EXPECT_EQ(send(4, "Differential", {item("B"), Json{{"idTag", "A"}}}),
              Json({{"status", "Failed"}}));
    EXPECT_EQ(version(), Json({{"listVersion", 3}}));
    EXPECT_TRUE(controller->localList->getBy("A"));
    EXPECT_FALSE(controller->localList->getBy("B"));
    // The next start finds the same.
    AuthorizationList reopened(framework::getLogger("OCPP"), file, {});
    EXPECT_EQ(reopened.version(), 3);
    EXPECT_TRUE(reopened.getBy("A"));
    EXPECT_FALSE(reopened.getBy("B"));
}

// Every OCPP 1.6 id tag status is taken; any other text refuses the list, which stays as it was.
TEST_F(LocalListRequests, OnlyTheProtocolsStatusesAreTaken) {
    int listVersion = 1;
    for (const char* status : {"Accepted", "Blocked", "Expired", "Invalid", "ConcurrentTx"}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(send(listVersion++, "Full", {item("A", status)}), Json({{"status", "Accepted"}}));
        ASSERT_TRUE(controller->localList->getBy("A"));
        EXPECT_EQ(controller->localList->getBy("A")->status, status);
    }
    for (const char* status : {"Sideways", "accepted", "ACCEPTED"}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(send(9, "Full", {item("B"), item("C", status)}), Json({{"status", "Failed"}}));
        EXPECT_EQ(send(9, "Differential", {item("C", status)}), Json({{"status", "Failed"}}));
        EXPECT_EQ(version(), Json({{"listVersion", 5}}));
        EXPECT_FALSE(controller->localList->getBy("B"));
        EXPECT_FALSE(controller->localList->getBy("C"));
    }
}

// A full list: a Differential that removes as many as it adds fits; one more does not.
TEST_F(LocalListRequests, ADifferentialsSizeCountsItsRemovals) {
    Json full = Json::array();
    for (int i = 0; i < ReceivedOcppMessageHandlers::LOCAL_LIST_MAX_LENGTH; ++i)
        full.push_back(item("T" + std::to_string(i)));
    ASSERT_EQ(send(1, "Full", full), Json({{"status", "Accepted"}}));
    EXPECT_EQ(send(2, "Differential", {item("N1"), Json{{"idTag", "T1"}}, item("N2"), Json{{"idTag", "T2"}}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(controller->localList->size(),
              static_cast<std::size_t>(ReceivedOcppMessageHandlers::LOCAL_LIST_MAX_LENGTH));
    EXPECT_TRUE(controller->localList->getBy("N2"));
    // A removal of a tag not in the list frees nothing; one that is also set again neither.
    EXPECT_EQ(send(3, "Differential", {item("N3"), Json{{"idTag", "absent"}}}), Json({{"status", "Failed"}}));
    EXPECT_EQ(send(3, "Differential", {item("N3"), Json{{"idTag", "T3"}}, item("T3", "Blocked")}),
              Json({{"status", "Failed"}}));
    EXPECT_EQ(version(), Json({{"listVersion", 2}}));
    EXPECT_FALSE(controller->localList->getBy("N3"));
}

TEST_F(LocalListRequests, RefusedLists) {
    Json tooMany = Json::array();
    for (int i = 0; i <= ReceivedOcppMessageHandlers::LOCAL_LIST_MAX_LENGTH; ++i)
        tooMany.push_back(item("T" + std::to_string(i)));
    EXPECT_EQ(send(2, "Full", tooMany), Json({{"status", "Failed"}}));
    EXPECT_EQ(send(2, "Full", {Json{{"idTag", "NoInfo"}}}), Json({{"status", "Failed"}}));
    EXPECT_EQ(send(2, "Sideways", {item("A")}), Json({{"status", "Failed"}}));
    EXPECT_EQ(version(), Json({{"listVersion", 0}}));

    set("OCPP/ConfigurationParameters/LocalAuthListEnabled", false);
    EXPECT_EQ(send(2, "Full", {item("A")}), Json({{"status", "NotSupported"}}));
    EXPECT_EQ(version(), Json({{"listVersion", -1}}));
}

}  // namespace
}  // namespace ocpp::testing
