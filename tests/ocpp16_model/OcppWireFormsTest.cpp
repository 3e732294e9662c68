// Every text the message model writes, byte for byte, and the way back: the payload (the body of
// an OCPP-J frame) of every message the charger sends and of every central-system message once
// rebuilt, and the export form of the stored transaction messages. data/wire-forms.json holds
// the texts as the model wrote them before its storage changed; a running charger's stored files
// and its central system rely on them.

#include "framework/io/AtomicFile.hpp"
#include "framework/util/JsonDump.hpp"
#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"
#include "ocpp16_model/OcppFixtures.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

// The text the link sends, written straight from the record; it is the payload tree's text.
std::string payloadText(const Node& record) {
    std::string text = record.payloadText();
    EXPECT_EQ(text, record.toPayload().dump(-1, ' ', false, Json::error_handler_t::replace));
    return text;
}

bool hasExport(const Node& record) {
    return record.recordClass().fromExport != nullptr;
}

// "received DataTransferResponse", "received DataTransferResponse 2" (several of one action).
std::string centralSystemName(const Json& taken, const std::string& action) {
    const std::string base = "received " + action;
    std::string name = base;
    for (int n = 2; taken.contains(name); ++n) name = base + " " + std::to_string(n);
    return name;
}

// {fixture name: {"payload": text, "export": text (stored classes only)}}.
Json currentForms() {
    Json out = Json::object();
    for (const auto& fixture : test::chargerSentFixtures()) {
        const auto record = fixture.make();
        Json entry = {{"payload", payloadText(*record)}};
        if (hasExport(*record)) {
            entry["export"] = framework::jsonDump(record->exportMessage());
            // The open-request file's text, written straight from the record.
            std::string written;
            PayloadWriter writer(written, PayloadWriter::Style::Stored);
            record->writeExport(writer);
            EXPECT_EQ(written, entry["export"].get<std::string>()) << fixture.name;
        }
        std::string dict;
        PayloadWriter dictWriter(dict, PayloadWriter::Style::Stored);
        record->writeDict(dictWriter);
        EXPECT_EQ(dict, framework::jsonDump(record->toDict())) << fixture.name;
        EXPECT_FALSE(out.contains(fixture.name)) << fixture.name;
        out[fixture.name] = entry;
    }
    for (const auto& fixture : test::centralSystemFixtures()) {
        const auto record = buildJsonMessage(fixture.payload, fixture.action);
        out[centralSystemName(out, fixture.action)] = Json{{"payload", payloadText(*record)}};
    }
    return out;
}

Json storedForms() {
    const auto text = framework::readFile(std::string(CHARGER_SOURCE_DIR) +
                                          "/tests/ocpp16_model/data/wire-forms.json");
    if (!text) return Json::object();
    return Json::parse(*text);
}

TEST(OcppWireForms, EveryTextIsWhatItWas) {
    const Json stored = storedForms();
    const Json current = currentForms();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(current.size(), stored.size());
    for (const auto& [name, forms] : stored.items()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(current.contains(name));
        EXPECT_EQ(current[name]["payload"], forms["payload"]);
        EXPECT_EQ(current[name].value("export", ""), forms.value("export", ""));
    }
}

// A queued request keeps its lists of records compact (Node::compact): every text it writes and
// its equality stay, until it is read again.
TEST(OcppWireForms, ACompactRecordWritesEveryTextAsItWas) {
    const Json stored = storedForms();
    std::size_t compacted = 0;
    for (const auto& fixture : test::chargerSentFixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto original = fixture.make();
        const auto record = original->clone();
        record->compact();
        const auto anyCompact = [](const Node& r) {
            bool any = false;
            r.forEachField([&](std::string_view, const Value& v) { any = any || v.isCompact(); });
            return any;
        };
        if (!anyCompact(*record)) continue;
        ++compacted;
        const Json& forms = stored.at(fixture.name);
        EXPECT_EQ(payloadText(*record), forms.at("payload"));
        if (hasExport(*original)) {
            std::string exported;
            PayloadWriter writer(exported, PayloadWriter::Style::Stored);
            record->writeExport(writer);
            EXPECT_EQ(exported, forms.at("export"));
            EXPECT_EQ(framework::jsonDump(record->exportMessage()), forms.at("export"));
        }
        std::string dict;
        PayloadWriter dictWriter(dict, PayloadWriter::Style::Stored);
        record->writeDict(dictWriter);
        EXPECT_EQ(dict, framework::jsonDump(original->toDict()));
        EXPECT_EQ(*record, *original);
        EXPECT_EQ(*record->clone(), *original);
        // The meter values write theirs from the compact block (a stop's own payload reads its
        // readings as a list).
        if (isOwnClass<MeterValuesRequest>(*record)) {
            EXPECT_TRUE(anyCompact(*record));
        }
        // Its text form reads the lists: they are lists again, and the record is the same.
        EXPECT_EQ(record->toString(), original->toString());
        EXPECT_FALSE(anyCompact(*record));
        EXPECT_EQ(*record, *original);
        EXPECT_EQ(payloadText(*record), forms.at("payload"));
    }
    EXPECT_GE(compacted, 3u);  // the meter values of both layouts and the stop's transaction data
}

// Record -> text -> record -> text, byte-identical, starting from the stored texts: a stored
// transaction message through its export (a rebuilt stop holds its meter values as maps, so its
// texts are compared), any other through its payload; central-system messages rebuild into
// equal records.
TEST(OcppWireForms, EveryStoredTextRebuildsIntoTheSameRecordAndText) {
    const Json stored = storedForms();
    for (const auto& fixture : test::chargerSentFixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto original = fixture.make();
        const Json& forms = stored.at(fixture.name);
        const std::string payload = forms.at("payload");
        std::unique_ptr<Node> rebuilt;
        if (hasExport(*original)) {
            const std::string exported = forms.at("export");
            rebuilt = original->recordClass().fromExport(Json::parse(exported));
            ASSERT_NE(rebuilt, nullptr);
            // The open-request file's way: straight from the text.
            const auto fromText = original->recordClass().fromExportText(exported);
            ASSERT_NE(fromText, nullptr);
            EXPECT_EQ(*fromText, *rebuilt);
            EXPECT_EQ(framework::jsonDump(rebuilt->exportMessage()), exported);
        } else {
            rebuilt = original->recordClass().create();
            rebuilt->setBody(Json::parse(payload));
        }
        EXPECT_EQ(payloadText(*rebuilt), payload);
    }
    Json seen = Json::object();
    for (const auto& fixture : test::centralSystemFixtures()) {
        const std::string name = centralSystemName(seen, fixture.action);
        seen[name] = true;
        SCOPED_TRACE(name);
        const std::string payload = stored.at(name).at("payload");
        const auto first = buildJsonMessage(Json::parse(payload), fixture.action);
        const auto again = buildJsonMessage(Json::parse(payloadText(*first)), fixture.action);
        EXPECT_EQ(payloadText(*first), payload);
        EXPECT_EQ(payloadText(*again), payload);
        EXPECT_EQ(*again, *first);
        EXPECT_EQ(*first, *buildJsonMessage(fixture.payload, fixture.action));
    }
}

}  // namespace
}  // namespace ocpp
