// The configuration editor: folder paths, rows per permission, buttons per system kind.
#include "ScarnelBench.hpp"

#include "uiweb/ScarnelSite.hpp"

#include "framework/config/ConfigBranch.hpp"

namespace uiweb::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(ConfigEditor, LookupPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/config", "/"},           {"/config/", "/"},          {"/fullconfig/", "/"},
        {"/config/OCPP", "/OCPP/"}, {"/config/OCPP/", "/OCPP/"}, {"/config/System/LAN", "/System/LAN/"},
        {"/zarvelconfig/System/", "/System/"},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(lookupPathOf(path), folder) << path;
    EXPECT_THROW(lookupPathOf("/config/\xff\xfe"), std::invalid_argument);
}

struct RowCase {
    const char* name;
    Json attributes;
    Json value;
    bool fullAccess;
    std::vector<std::string> contains;
    std::vector<std::string> absent;
};

TEST(ConfigEditor, RowsPerPermission) {
    const RowCase cases[] = {
        {"hidden at service level", {{"permission", "readWrite"}, {"servicePermission", "hidden"}}, 5, false,
         {"<!-- Hidden option: Leaf -->"}, {"<form", "<div"}},
        {"visible with full access", {{"permission", "readWrite"}, {"servicePermission", "hidden"}}, 5, true,
         {"name='/A/Leaf' value='5'>", "id='form-Leaf' method='post'", "value='save'"}, {"readonly"}},
        {"write-only never shows its value", {{"permission", "write"}, {"servicePermission", "write"}},
         "s3cret", false,
         {"type='password' name='/A/Leaf' value='' placeholder='&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;&bull;'",
          "value='save'"},
         {"s3cret"}},
        {"read-only bool", {{"servicePermission", "read"}}, true, false,
         {"<select name='/A/Leaf'>\n<option selected>True</option>\n<option disabled>False</option>\n</select>",
          "<form action='#'>", "name='configId' value='0x7'", "name='change-config' value='True'"},
         {"value='save'", "method="}},
        {"writable bool", {{"servicePermission", "readWrite"}}, false, false,
         {"<option>True</option>\n<option selected>False</option>"}, {"disabled"}},
        {"select without a match, read-only", {{"select", Json::array({"1", "2"})}}, 1, false,
         {"<option disabled>1</option>\n<option disabled>2</option>"}, {"selected"}},
        {"select with a match", {{"servicePermission", "readWrite"}, {"select", Json::array({"Off", "On"})}},
         "On", false, {"<option>Off</option>\n<option selected>On</option>"}, {"disabled"}},
        {"read-only text escaped", {}, "\"><script>x</script>", false,
         {"value='&quot;&gt;&lt;script&gt;x&lt;/script&gt;' readonly>"}, {"<script>"}},
        {"number text form", {{"servicePermission", "read"}}, 2.5, false, {"value='2.5' readonly"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const framework::ConfigBranch branch(&c.attributes);
        const std::string row = _renderConfigEntryRow("Leaf", "/A/Leaf", c.value, branch, c.fullAccess, "0x7", false);
        for (const auto& text : c.contains) EXPECT_NE(row.find(text), std::string::npos) << row;
        for (const auto& text : c.absent) EXPECT_EQ(row.find(text), std::string::npos) << row;
        EXPECT_EQ(row.find("help-button"), std::string::npos);
    }
    const Json none;
    const std::string withHelp =
        _renderConfigEntryRow("x'<", "/A/x'<", 1, framework::ConfigBranch(&none), false, "0x1", true);
    EXPECT_NE(withHelp.find("onclick='showHelpModal(this.value);' value='/A/x&#39;&lt;'>?</button>"),
              std::string::npos);
}

struct ConfigSystem : FakeSystem {
    using FakeSystem::FakeSystem;
};

class ConfigPage : public ::testing::Test {
  protected:
    void make(const std::string& type, std::function<void(framework::Config&)> prepare = {}) {
        pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = CHARGER_SOURCE_WEB_DIR});
        ScarnelOptions options;
        options.pages = pages;
        bench = std::make_unique<ScarnelBench>(type, std::move(options), std::move(prepare));
    }
    std::string get(const std::string& uri, int code = 200) {
        auto sent = bench->send("GET", uri, std::string("vorn:vornpw"));
        if (sent.pending()) {
            EXPECT_TRUE(bench->settle(sent));
        }
        EXPECT_EQ(sent.request->responseCode(), code) << uri;
        return sent.request->written();
    }
    std::shared_ptr<ScarnelSitePages> pages;
    std::unique_ptr<ScarnelBench> bench;
};

TEST_F(ConfigPage, FoldersRowsAndSecrets) {
    make("Ambrel", [](framework::Config& c) {
        c.setValue("System/ServicePassword", "topsecret-value");
        c.setValue("System/Syslog/Host", "<b>log</b>");
    });
    const std::string root = get("/config/");
    EXPECT_NE(root.find("<h3>Configuration</h3><a href='javascript:window.location.href = \"../\";'>back</a><hr><br>"),
              std::string::npos);
    EXPECT_NE(root.find("<a href='./System/' class='folder'>System  ></a><br>"), std::string::npos);
    EXPECT_NE(root.find("<a href='./Device/' class='folder'>Device  ></a><br>"), std::string::npos);
    EXPECT_EQ(root.find("name='/System/Syslog/Host'"), std::string::npos);
    const std::string system = get("/config/System/");
    EXPECT_EQ(system.find("topsecret-value"), std::string::npos);
    EXPECT_NE(system.find("type='password' name='/System/ServicePassword'"), std::string::npos);
    const std::string syslog = get("/config/System/Syslog/");
    EXPECT_NE(syslog.find("value='&lt;b&gt;log&lt;/b&gt;'"), std::string::npos);
    EXPECT_EQ(syslog.find("<b>log"), std::string::npos);
    // Documentation: the heading's help button for a documented folder.
    EXPECT_NE(get("/config/System/LAN/").find("<h3>Configuration - System/LAN&nbsp;&nbsp;<button"),
              std::string::npos);
    // A folder the store does not have is not found, and no entry is a folder.
    EXPECT_NE(get("/config/Nowhere/", 404).find("No configuration folder Nowhere"),
              std::string::npos);
    EXPECT_NE(
        get("/config/System/Syslog/Host/", 404).find("No configuration folder System/Syslog/Host"),
        std::string::npos);
    // The identifier is stable and no address.
    EXPECT_NE(system.find("name='configId' value='0x1'"), std::string::npos);
    EXPECT_EQ(pages->configFor("0x1"), bench->config.get());
    EXPECT_EQ(pages->configFor("0x2"), nullptr);
    EXPECT_NE(get("/config/\xff/", 500).find("not UTF-8"), std::string::npos);
}

// A folder page's links are relative to it: its address without the last "/" is sent on to the
// one with it (query kept), as is the editor's root.
TEST_F(ConfigPage, AFolderAddressWithoutItsLastSlashIsSentOnToTheFolder) {
    make("Ambrel");
    const std::pair<const char*, const char*> moved[] = {
        {"/config", "/config/"},
        {"/config/System/LAN", "/config/System/LAN/"},
        {"/fullconfig/OCPP?x=1", "/fullconfig/OCPP/?x=1"},
    };
    for (const auto& [from, to] : moved) {
        SCOPED_TRACE(from);
        auto sent = bench->send("GET", from, std::string("vorn:vornpw"));
        if (sent.pending()) {
            EXPECT_TRUE(bench->settle(sent));
        }
        EXPECT_EQ(sent.request->responseCode(), 301);
        std::string location;
        for (const auto& [name, value] : sent.request->responseHeaders())
            if (name == "Location") location = value;
        EXPECT_EQ(location, to);
    }
    // The documentation leads back to the folder it documents, or to an entry's folder.
    EXPECT_NE(get("/configdoc/System/LAN")
                  .find("<a href=\"/config/System/LAN/\">Back to the configuration</a>"),
              std::string::npos);
    const struct {
        const char* path;
        bool documented;
        const char* url;
    } folders[] = {
        {"System/Syslog/Host", false, "/config/System/Syslog/"},  // an entry: its folder
        {"System/Syslog/Host", true, "/config/System/Syslog/"},
        {"OCPP", false, "/config/OCPP/"},
        {"System/LAN", true, "/config/System/LAN/"},  // documented, no entries of the store
        {"Nothing", false, "/config/"},
    };
    for (const auto& f : folders)
        EXPECT_EQ(configFolderUrl(*bench->config, f.path, f.documented), f.url)
            << f.path << " " << f.documented;
}

struct ButtonCase {
    const char* type;
    const char* path;
    int displays;
    std::vector<std::string> buttons;
    std::vector<std::string> absent;
};

TEST_F(ConfigPage, ButtonsPerSystemKind) {
    const std::string restart = "name='Restart' value='Restart ";
    const ButtonCase cases[] = {
        {"Ambrel", "/config/", 1,
         {restart + "Software'", "name='Reboot'", "name='ResetRCD'",
          "<a href='/fullconfig/' class='button'>Debug</a><br><a href='/control' class='button'>Control</a><br>"
          "<a href='/hmi/' class='button'>Virtual HMI </a>"},
         {"NetworkRestart"}},
        {"Ambrel", "/config/System/LAN/", 2,
         {"name='NetworkRestart' value='Restart Network'", "<a href='/hmi/0' class='button'>Virtual HMI 0</a><br>"
                                                           "<a href='/hmi/1' class='button'>Virtual HMI 1</a>"},
         {}},
        {"Ambrel", "/fullconfig/", 1, {"<a href='/hmi/'"}, {">Debug</a>", ">Control</a>"}},
        {"Wexmor", "/config/", 1, {restart + "Wexmor'", "name='ResetRCD'"},
         {">Debug</a>", ">Control</a>", "Virtual HMI", "name='Reboot'"}},
        {"Ostmire", "/config/", 1, {restart + "Ostmire'", "<a href='/fullconfig/' class='button'>Debug</a>"},
         {"name='Reboot'", "ResetRCD", ">Control</a>", "Virtual HMI"}},
        {"OstSystem", "/config/", 1, {restart + "OstSoftware'"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.path);
        make(c.type, [&](framework::Config& config) {
            config.setValue("Dispenser/UI/UserInterfaceMode",
                            c.displays == 2 ? "DoubleUserInterface" : "SingleUserInterface");
        });
        const std::string page = get(c.path);
        for (const auto& text : c.buttons) EXPECT_NE(page.find(text), std::string::npos) << page;
        for (const auto& text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << page;
        bench.reset();
    }
}

}  // namespace
}  // namespace uiweb::test
