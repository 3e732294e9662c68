/*
 * Exercises the config store in memory: reading with defaults, converting and refusing writes,
 * list elements, typed getters, item listing, listeners, password hashing, runtime parameters and
 * reads from a second thread. Most tests share a fixture whose store starts without a file, so
 * every value seen comes from the test schema or from the test itself. Writes go through
 * conversion first, then change the stored tree and inform the listeners, while reads lay that
 * tree over the defaults. The last tests check that the read-only view refuses writes and how the
 * file paths are formed.
 */
#include "framework/config/Config.hpp"
#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/util/Truthiness.hpp"

#include "framework_config/ConfigTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace framework {
namespace {

using Json = nlohmann::ordered_json;

class ConfigStore : public ::testing::Test {
  protected:
    testing::ScratchDir dir;
    Loop loop{Loop::Mode::Virtual};
    // Declared last because it is built from loop and dir; it is also destroyed first, while both
    // still exist for a final write.
    Config config{loop, Role::CHARGEBOX, dir / "chargebox.json", {.schema = testing::testSchema()}};
};

TEST_F(ConfigStore, UnsetKeysGiveTheDefaultOrNull) {
    EXPECT_EQ(config.getValue("OCPP/Enable"), false);
    EXPECT_EQ(config.getValue("OCPP/Url"), "ws://localhost");
    EXPECT_EQ(config.getValue("Plugs/Plug4/Enable"), true);  // pattern default
    EXPECT_EQ(config.getValue("UI/Plugs/Plug0/ButtonPos"), 0);
    // Null covers several situations: an unknown key, a path below a plain value, a schema key
    // without a default, and malformed keys. Reading a malformed key does not throw, while setting
    // one does.
    for (const char* key :
         {"Nothing/Here", "OCPP/Enable/Deeper", "Free/Anything", "", "A//B", "OCPP/"})
        EXPECT_TRUE(config.getValue(key).is_null()) << key;
    EXPECT_EQ(config.loadState(), ConfigBase::LoadState::Missing);
}

TEST_F(ConfigStore, SetValueIsReadBackAtOnceAndSetDefaultUndoesIt) {
    config.setValue("OCPP/Enable", true);
    config.setValue("/OCPP/Url", "wss://cs.example");  // a leading "/" is accepted
    config.setValue("New/Key", Json::array({1, 2}));   // keys outside the schema take any value
    EXPECT_EQ(config.getValue("OCPP/Enable"), true);
    EXPECT_EQ(config.getValue("OCPP/Url"), "wss://cs.example");
    EXPECT_EQ(config.getValue("New/Key"), Json::array({1, 2}));

    // Removes the stored entry rather than storing a copy of the default. New/Key has no default
    // to fall back on, so it reads as null afterwards.
    config.setDefault("OCPP/Enable");
    config.setDefault("OCPP/Url");
    config.setDefault("New/Key");
    EXPECT_EQ(config.getValue("OCPP/Enable"), false);
    EXPECT_EQ(config.getValue("OCPP/Url"), "ws://localhost");
    EXPECT_TRUE(config.getValue("New/Key").is_null());
    // Emptied sections go with their last entry.
    EXPECT_EQ(config.storedTree(), Json::object());
}

TEST_F(ConfigStore, SetValueConvertsFormTextAndRefusesWhatDoesNotFit) {
    config.setValue("OCPP/Enable", "True");
    config.setValue("OCPP/Retries", "12");
    EXPECT_EQ(config.getValue("OCPP/Enable"), true);
    EXPECT_EQ(config.getValue("OCPP/Retries"), 12);

    EXPECT_THROW(config.setValue("OCPP/Retries", "twelve"), ConfigError);
    EXPECT_THROW(config.setValue("Device/Type", "Gamma"), ConfigError);
    // An empty key or an empty segment is an error when writing, though getValue answers null for
    // the same keys.
    EXPECT_THROW(config.setValue("", 1), ConfigError);
    EXPECT_THROW(config.setValue("A//B", 1), ConfigError);
    EXPECT_THROW(config.setValue("OCPP/Url", std::string("\xff\xfe")),
                 ConfigError);  // could not be written
    // A value cannot take a section below it.
    EXPECT_THROW(config.setValue("OCPP/Enable/Deeper", 1), ConfigError);
    // Refused writes change nothing.
    EXPECT_EQ(config.getValue("OCPP/Retries"), 12);
    EXPECT_EQ(config.getValue("Device/Type"), "Alpha");
    EXPECT_EQ(config.getValue("OCPP/Url"), "ws://localhost");
}

TEST_F(ConfigStore, ListIndexSegments) {
    // Read through a default list.
    EXPECT_EQ(config.getValue("Meters/List/1/Address"), "a2");
    // A numeric segment selects an element when the value above it is a list.
    EXPECT_EQ(config.getValue("Plugs/ConfiguredPlugs/0"), "Plug1");
    // The default list has two elements, so index 2 is past its end and reads as null.
    EXPECT_TRUE(config.getValue("Meters/List/2/Address").is_null());
    // An index is accepted in its plain form only; "01" does not count as 1.
    EXPECT_TRUE(config.getValue("Meters/List/01/Address").is_null());

    // Changing one element copies the default list in and keeps the other elements.
    config.setValue("Meters/List/1/Address", "b2");
    EXPECT_EQ(config.getValue("Meters/List"),
              Json::parse(R"([{"Address": "a1"}, {"Address": "b2"}])"));
    // Index 2 would extend the list. Elements can be changed but not appended this way, and a
    // segment that is no number is refused as well.
    EXPECT_THROW(config.setValue("Meters/List/2/Address", "c3"), ConfigError);
    EXPECT_THROW(config.setValue("Meters/List/x", 1), ConfigError);

    // A stored list replaces the default one: no default element shows through below it.
    config.setValue("Meters/List", Json::array({Json{{"Address", "z"}}}));
    EXPECT_TRUE(config.getValue("Meters/List/1/Address").is_null());

    // Resetting an element inside a stored list sets it to its default element.
    config.setDefault("Meters/List/0");
    // An element is replaced by the default list's element at the same index, here "a1", whereas
    // an entry in a section is removed from the stored tree.
    EXPECT_EQ(config.getValue("Meters/List/0/Address"), "a1");
    config.setValue("Free/List", Json::array({1}));
    EXPECT_THROW(config.setDefault("Free/List/0"), ConfigError);  // nothing to reset to
}

TEST_F(ConfigStore, SectionsMergeStoredEntriesOverDefaults) {
    config.setValue("OCPP/Enable", true);
    config.setValue("OCPP/Extra", "x");
    // Comparing ordered_json objects also compares the order of their keys: the defaults keep the
    // schema's order, with Enable overridden in place, and the extra stored key follows them.
    EXPECT_EQ(config.getValue("OCPP"),
              Json::parse(R"({"Enable": true, "Url": "ws://localhost", "Retries": 3,
                                                       "Timeout": 2.5, "Extra": "x"})"));
}

TEST_F(ConfigStore, TypedGettersAndTheTruthRule) {
    // What callers test for truth: absent, false, zero and empty count as false.
    const struct {
        Json stored;
        bool truth;
    } cases[] = {
        {nullptr, false},
        {false, false},
        {0, false},
        {0.0, false},
        {"", false},
        {Json::array(), false},
        {Json::object(), false},
        {true, true},
        {1, true},
        {-0.5, true},
        {"False", true},
        {"0", true},
        {Json::array({0}), true},
    };
    for (const auto& c : cases) {
        if (c.stored.is_null())
            config.setDefault("Free/Anything");
        else
            config.setValue("Free/Anything", c.stored);
        // The getter and the free function must agree on every case, since callers may use either.
        EXPECT_EQ(config.getBool("Free/Anything"), c.truth) << c.stored;
        EXPECT_EQ(isTruthy(config.getValue("Free/Anything")), c.truth) << c.stored;
    }
    EXPECT_TRUE(config.getBool("Not/Set", true));  // fallback only for an absent value
    EXPECT_EQ(config.getInt("OCPP/Retries"), 3);
    // A value of another type gives the fallback and is not converted: the Url is no integer, and
    // the number 3 is not turned into text by getString below. The one widening shown is from
    // integer to double.
    EXPECT_EQ(config.getInt("OCPP/Url", -1), -1);
    EXPECT_DOUBLE_EQ(config.getDouble("OCPP/Timeout"), 2.5);
    EXPECT_DOUBLE_EQ(config.getDouble("OCPP/Retries"), 3.0);
    EXPECT_EQ(config.getString("OCPP/Url"), "ws://localhost");
    EXPECT_EQ(config.getString("OCPP/Retries", "none"), "none");
}

TEST_F(ConfigStore, ConfigItemsListEveryLeafWithItsAttributes) {
    config.setValue("OCPP/Enable", true);
    config.setValue("Plugs/Plug2/Enable", false);
    config.setValue("Extra/Section/Value", 5);
    config.setValue("Extra/Empty", Json::object());
    const auto items = config.getConfigItems();

    std::vector<std::string> paths;
    // Points into items, which is const and lives until the end of the test, so the pointers stay
    // valid.
    std::map<std::string, const ConfigItem*> byPath;
    for (const auto& item : items) {
        paths.push_back(item.path);
        byPath[item.path] = &item;
    }
    // The order is part of the check. A list is one leaf and is not split into elements,
    // Extra/Empty has no leaf and is left out, and Plugs/Plug2/Enable appears because it was set:
    // Plugs/Plug4/Enable has a pattern default too but is not listed.
    const std::vector<std::string> expected = {"/OCPP/Enable",        "/OCPP/Url",
                                               "/OCPP/Retries",       "/OCPP/Timeout",
                                               "/Device/Type",        "/Device/Serial",
                                               "/Device/Hidden",      "/System/ServicePassword",
                                               "/Meters/List",        "/Plugs/ConfiguredPlugs",
                                               "/Plugs/Plug2/Enable", "/Extra/Section/Value"};
    EXPECT_EQ(paths, expected);

    EXPECT_EQ(byPath["/OCPP/Enable"]->value, true);
    const auto& enable = byPath["/OCPP/Enable"]->branch;
    EXPECT_TRUE(enable.is(ConfigAttributes::PERMISSION, ConfigAttributes::READ_WRITE_PERMISSION));
    EXPECT_TRUE(enable.is(ConfigAttributes::SERVICE_PERMISSION, ConfigAttributes::READ_PERMISSION));
    EXPECT_EQ(byPath["/Device/Type"]->branch.get(ConfigAttributes::SELECT)->size(), 2u);
    // An attribute the schema does not give reads as null. The same holds for Extra/Section/Value
    // below, which is not in the schema at all.
    EXPECT_EQ(byPath["/Device/Serial"]->branch.get(ConfigAttributes::PERMISSION), nullptr);
    EXPECT_TRUE(byPath["/Plugs/Plug2/Enable"]->branch.is(ConfigAttributes::PERMISSION,
                                                         "readWrite"));  // pattern
    EXPECT_EQ(byPath["/Extra/Section/Value"]->branch.get(ConfigAttributes::PERMISSION), nullptr);
}

// What counts is the value a reader sees. Enable goes from false to true and back by setDefault,
// which makes two calls; the three steps between them change nothing visible. The key is reported
// without the leading "/" it was set with.
TEST_F(ConfigStore, ChangeListenersHearRealChangesOnly) {
    std::vector<std::string> heard;
    config.onChanged([&](const std::string& key) { heard.push_back(key); });
    config.setValue("/OCPP/Enable", true);
    config.setValue("OCPP/Enable", true);  // same value
    config.setValue("OCPP/Retries", 3);    // equals the default: stored, but nothing changes
    config.setDefault("OCPP/Url");         // nothing stored
    config.setDefault("OCPP/Enable");
    EXPECT_EQ(heard, (std::vector<std::string>{"OCPP/Enable", "OCPP/Enable"}));
}

TEST_F(ConfigStore, AThrowingListenerDoesNotFailTheWrite) {
    // Registered before the counting listener, so that one is reached only if the store catches
    // the exception and carries on.
    config.onChanged([](const std::string&) { throw std::runtime_error("listener broke"); });
    int second = 0;
    config.onChanged([&](const std::string&) { ++second; });
    EXPECT_NO_THROW(config.setValue("OCPP/Enable", true));
    EXPECT_EQ(config.getValue("OCPP/Enable"), true);
    EXPECT_EQ(second, 1);
}

TEST_F(ConfigStore, SetValueHashedKeepsOnlyTheHash) {
    // Without a hasher the call fails; it must not fall back to storing the plain text.
    EXPECT_THROW(config.setValueHashed("System/ServicePassword", "secret"), ConfigError);
    config.setPasswordHasher([](std::string_view plain) {
        return "pbkdf2_sha256$1$salt$" + std::to_string(plain.size());
    });
    config.setValueHashed("System/ServicePassword", "secret");
    EXPECT_EQ(config.getValue("System/ServicePassword"), "pbkdf2_sha256$1$salt$6");
    ASSERT_TRUE(config.flush());
    // Searches the raw file after the flush, because the plain text must not reach the disk under
    // any key.
    EXPECT_EQ(testing::readText(config.path()).find("secret"), std::string::npos);
}

TEST_F(ConfigStore, RuntimeParametersComeFromTheirProvider) {
    // Asking before a provider is registered gives null and not an error.
    EXPECT_TRUE(config.getRuntimeConfigParameter(RuntimeConfigParams::availableLogs).is_null());
    std::vector<std::string> loggers = {"CPC"};
    // The provider is called at each request and its result is not kept, so the name added
    // afterwards shows up. It refers to the local vector and may be asked only while this test
    // runs.
    config.addRuntimeConfigParameter(RuntimeConfigParams::availableLogs,
                                     [&] { return Json(loggers); });
    loggers.push_back("OCPP");
    EXPECT_EQ(config.getRuntimeConfigParameter(RuntimeConfigParams::availableLogs),
              Json::array({"CPC", "OCPP"}));
}

TEST_F(ConfigStore, AWorkerThreadMayReadWhileTheLoopThreadWrites) {
    // The web interface checks passwords on worker threads and reads the store there.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Problems are counted in an atomic and checked after the join, which leaves all reporting to
    // the main thread. The default Url and every Url written below begin with "ws", so any other
    // start means a damaged read.
    std::thread reader([&] {
        while (!stop.load()) {
            const auto value = config.getString("OCPP/Url");
            if (value.rfind("ws", 0) != 0) ++bad;
            if (!config.getValue("Meters/List").is_array()) ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        config.setValue("OCPP/Url", "wss://host" + std::to_string(i));
        // Writing an element copies the default list in first, and every hundredth round drops it
        // again. The reader thus meets the list in both forms, and it must be an array each time.
        config.setValue("Meters/List/0/Address", std::to_string(i));
        if (i % 100 == 0) config.setDefault("Meters/List");
    }
    // Has to come before join, because the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ConfigReadOnlyView, RefusesWrites) {
    testing::ScratchDir dir;
    ConfigReadOnly view(Role::CHARGEBOX, dir / "chargebox.json", testing::testSchema());
    // Makes the calls as code that knows just the base class would, so the refusal must hold
    // through that interface too.
    ConfigBase& base = view;
    EXPECT_THROW(base.setValue("OCPP/Enable", true), ConfigError);
    EXPECT_THROW(base.setValueHashed("System/ServicePassword", "x"), ConfigError);
    EXPECT_THROW(base.setDefault("OCPP/Enable"), ConfigError);
    EXPECT_EQ(view.getValue("OCPP/Enable"), false);
    // Neither opening the view nor the refused writes may create the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "chargebox.json"));
}

TEST(ConfigPaths, DefaultPathLiesUnderTheWorkDirectory) {
    const auto path = ConfigBase::defaultPath(Role::METER);
    EXPECT_EQ(path.filename(), "meter.json");
    // Only the last two parts of the path are checked; the directory above them is left open.
    EXPECT_EQ(path.parent_path().filename(), "config");
    // The suffix is added to the full name and does not replace ".json".
    EXPECT_EQ(ConfigBase::backupPath("/x/chargebox.json"),
              std::filesystem::path("/x/chargebox.json.backup"));
}

}  // namespace
}  // namespace framework
