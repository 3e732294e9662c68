// An open-request file written by an earlier version of the charger, and the CALL frame each of
// its requests went out with after a restart (data/stored-requests.json, both written by that
// version): read back by this one, every request is sent byte for byte as before, its first
// time and again, while the queue keeps its readings compact.

#include "ocpp/ocpp16/model/OutgoingFrame.hpp"
#include "ocpp16_client/QueueFixture.hpp"

#include "framework/io/AtomicFile.hpp"

#include <gtest/gtest.h>

namespace ocpp::testing {
namespace {

class StoredRequestFrames : public QueueFixture {};

bool anyCompact(const Node& record) {
    bool any = false;
    record.forEachField([&](std::string_view, const Value& v) { any = any || v.isCompact(); });
    return any;
}

TEST_F(StoredRequestFrames, AStoredRequestIsSentAsTheVersionThatStoredItSentIt) {
    const auto fixture = framework::readFile(std::string(CHARGER_SOURCE_DIR) +
                                             "/tests/ocpp16_client/data/stored-requests.json");
    ASSERT_TRUE(fixture);
    const Json stored = Json::parse(*fixture);
    const std::string file = stored.at("openRequests");
    std::filesystem::create_directories(dir / "data");
    framework::writeFileAtomic(storageFile(), file);

    make();
    const Json& frames = stored.at("frames");
    ASSERT_EQ(handler->size(), frames.size());
    std::size_t compact = 0;
    for (const auto& request : handler->getRequests()) {
        const std::string id(request->uuidRequest.view());
        SCOPED_TRACE(id);
        ASSERT_TRUE(frames.contains(id));
        const std::string expected = frames.at(id);
        const bool wasCompact = anyCompact(*request->reqMsg);
        compact += wasCompact;
        EXPECT_EQ(callFrame(id, *request->reqMsg), expected);
        EXPECT_EQ(callFrame(id, *request->reqMsg), expected);  // sent again
        // Written from the compact readings, not made records again.
        EXPECT_EQ(anyCompact(*request->reqMsg), wasCompact);
    }
    EXPECT_GE(compact, 3u);  // the meter values of both layouts and the stop's transaction data
}

}  // namespace
}  // namespace ocpp::testing
