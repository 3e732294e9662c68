// curl against a Scarnel on 127.0.0.1, with accounts stored as python3's hashlib makes them.
#include "ScarnelBench.hpp"

#include "framework/util/PelkIP.hpp"
#include "uiweb/ScarnelSite.hpp"

#include <fcntl.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace uiweb::test {
namespace {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// python3: the stored form of `password` at `iterations`, salt and key base64url, with or
// without their "=" padding.
std::string referenceStored(const std::string& password, int iterations, bool padded) {
    const std::string script =
        "import base64,hashlib,sys\n"
        "pw=sys.argv[1].encode(); salt=b'0123456789abcdef'; n=int(sys.argv[2])\n"
        "dk=hashlib.pbkdf2_hmac('sha256', pw, salt, n)\n"
        "e=lambda b: base64.urlsafe_b64encode(b).decode()\n"
        "s=(lambda b: e(b)) if sys.argv[3]=='1' else (lambda b: e(b).rstrip('='))\n"
        "print('pbkdf2_sha256$%d$%s$%s' % (n, s(salt), s(dk)))\n";
    const auto file = std::filesystem::temp_directory_path() /
                      ("uiweb-hash-" + std::to_string(::getpid()) + ".py");
    std::ofstream(file) << script;
    const std::string full = "/usr/bin/python3 " + file.string() + " '" + password + "' " +
                             std::to_string(iterations) + (padded ? " 1" : " 0");
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return {};
    char buffer[256];
    std::string out;
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    std::filesystem::remove(file);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

struct CurlResult {
    std::string code;
    std::string headers;
    std::string body;
};

class ScarnelCurl : public ::testing::Test {
  protected:
    static ScarnelOptions options() {
        ScarnelOptions o;
        o.pages = std::make_shared<ScarnelCorePages>();
        o.accounts = WebAccountSettings{
            .vornHash = referenceStored("vorn-secret", 20000, false),
            .debugHash = referenceStored("debug-secret", 20000, true),
            .serviceAccountSalt = kSalt,
            .accessCode = "code42"};
        return o;
    }

    void SetUp() override {
        // The dev loopback address plan: the displays' addresses lie in 127.0.0.0/8.
        framework::PelkIP::setFirstOctet(127);
        bench = std::make_unique<ScarnelBench>("Ambrel", options());
        framework::PelkIP::setFirstOctet(10);
        ASSERT_TRUE(isStoredForm(bench->scarnel->accounts().at("vorn").stored));
    }
    void TearDown() override { bench.reset(); }

    // Starts curl; its number names its result files.
    struct Started {
        pid_t pid;
        int number;
    };
    Started startCurl(const std::string& path, std::vector<std::string> extra = {}) {
        const int number = ++n;
        const auto out = bench->dir / ("body" + std::to_string(number));
        const auto hdr = bench->dir / ("head" + std::to_string(number));
        const auto code = bench->dir / ("code" + std::to_string(number));
        std::vector<std::string> args = {"curl", "-s", "--max-time", "20", "-o", out.string(),
                                          "-D", hdr.string(), "-w", "%{http_code}"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://127.0.0.1:" + std::to_string(bench->scarnel->port()) + path);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(code.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("curl", argv.data());
            ::_exit(127);
        }
        return {pid, number};
    }
    CurlResult resultOf(int number) {
        return {slurp(bench->dir / ("code" + std::to_string(number))),
                slurp(bench->dir / ("head" + std::to_string(number))),
                slurp(bench->dir / ("body" + std::to_string(number)))};
    }
    static bool exited(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }
    static void stop(pid_t pid) {
        int status = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }

    // Runs curl while the loop serves; virtual time moves on so refusals are answered.
    CurlResult curl(const std::string& path, std::vector<std::string> extra = {},
                    bool flowTime = true) {
        const auto started = startCurl(path, std::move(extra));
        bool done = bench->pump([&] {
            if (exited(started.pid)) return true;
            if (flowTime) bench->loop.advance(0.05);
            return false;
        });
        if (!done) stop(started.pid);
        return resultOf(started.number);
    }

    std::unique_ptr<ScarnelBench> bench;
    int n = 0;
};

TEST_F(ScarnelCurl, WithoutCredentials401AtOnce) {
    // Virtual time stands still: only an answer given at once arrives.
    const auto r = curl("/debug", {"--max-time", "10"}, false);
    EXPECT_EQ(r.code, "401");
    EXPECT_NE(r.headers.find("WWW-Authenticate: Basic realm=\"Quelt\""), std::string::npos);
    EXPECT_EQ(r.body, "forbidden");
}

TEST_F(ScarnelCurl, AccountsLogInAndProfilesAreChecked) {
    EXPECT_EQ(curl("/debug", {"-u", "vorn:vorn-secret"}).code, "404");  // admitted: no such page
    EXPECT_EQ(curl("/debug", {"-u", "debug:debug-secret"}).code, "404");
    EXPECT_EQ(curl("/config", {"-u", "service:code42"}).code, "404");
    const double before = bench->loop.monotonic();
    EXPECT_EQ(curl("/debug", {"-u", "service:code42"}).code, "401");
    EXPECT_GE(bench->loop.monotonic() - before, FAIL_DELAY_S);
    EXPECT_EQ(curl("/debug", {"-u", "vorn:wrong"}).code, "401");
    EXPECT_EQ(curl("/", {}).code, "200");
    // HEAD is answered like GET, without the body.
    const auto head = curl("/", {"-I"});
    EXPECT_EQ(head.code, "200");
    EXPECT_EQ(head.body.find("<html>"), std::string::npos);
    EXPECT_EQ(curl("/", {"-X", "DELETE"}).code, "405");
}

// A brute force over every place of the server: the guesses of one address wait for its first
// check and are answered 429 at once; the first one's delayed refusal holds no place, so an
// ordinary request is still answered. Virtual time stands still until the end.
TEST_F(ScarnelCurl, GuessedLoginsAreThrottledAndHoldNoPlace) {
    bench.reset();
    auto o = options();
    o.maxConnections = 4;
    bench = std::make_unique<ScarnelBench>("Ambrel", o);
    std::vector<Started> guesses;
    for (int i = 0; i < 4; ++i)
        guesses.push_back(startCurl("/debug", {"-u", "vorn:guess" + std::to_string(i)}));
    std::vector<Started> answered;
    const bool threeAnswered = bench->pump([&] {
        for (auto it = guesses.begin(); it != guesses.end();)
            if (exited(it->pid)) {
                answered.push_back(*it);
                it = guesses.erase(it);
            } else {
                ++it;
            }
        return answered.size() >= 3;
    });
    for (const auto& g : answered) {
        const auto r = resultOf(g.number);
        EXPECT_EQ(r.code, "429");
        EXPECT_NE(r.headers.find("Retry-After: 5"), std::string::npos);
    }
    EXPECT_TRUE(threeAnswered);
    // Further guesses are not checked; an ordinary request is answered.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(curl("/debug", {"-u", "vorn:more" + std::to_string(i)}, false).code, "429");
    EXPECT_EQ(curl("/", {}, false).code, "200");
    for (const auto& g : guesses) stop(g.pid);
}

// A browser sends the requests of a page at once: a second login of the same address while the
// first one's key is being derived waits for that verdict instead of being answered 429, and gets
// in from the cache. The derivation is held up until the second login waits.
TEST_F(ScarnelCurl, ASecondLoginDuringTheFirstOnesDerivationWaitsForItsVerdict) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> entered{0};
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    // Released however the test ends: the bench waits for its derivations.
    const std::unique_ptr<Gate, void (*)(Gate*)> releaser(gate.get(),
                                                          [](Gate* g) { g->release(); });
    bench.reset();
    auto o = options();
    o.pages = std::make_shared<RecordingPages>();
    o.verifyPassword = [gate](const std::string& password, const std::string& stored) {
        ++gate->entered;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return verifyPasswordPbkdf2(password, stored);
    };
    bench = std::make_unique<ScarnelBench>("Ambrel", o);
    const auto first = startCurl("/debug", {"-u", "vorn:vorn-secret"});
    ASSERT_TRUE(bench->pump([&] { return gate->entered == 1; }));
    const auto second = startCurl("/debug", {"-u", "vorn:vorn-secret"});
    bool secondDone = false;
    EXPECT_TRUE(bench->pump([&] {
        secondDone = secondDone || exited(second.pid);
        return secondDone || bench->scarnel->loginsWaiting() == 1;
    }));
    gate->release();
    bool firstDone = false;
    EXPECT_TRUE(bench->pump([&] {
        firstDone = firstDone || exited(first.pid);
        secondDone = secondDone || exited(second.pid);
        return firstDone && secondDone;
    }));
    if (!firstDone) stop(first.pid);
    if (!secondDone) stop(second.pid);
    for (const auto& started : {first, second}) {
        const auto r = resultOf(started.number);
        EXPECT_EQ(r.code, "200");
        EXPECT_EQ(r.body, "page:/debug");
    }
    EXPECT_EQ(gate->entered, 1);
    EXPECT_EQ(bench->scarnel->loginsWaiting(), 0u);
}

TEST_F(ScarnelCurl, PostsCarryTheHeadersAndCrossSitePostsAreRefused) {
    for (const auto& [extra, code] :
         {std::pair{std::vector<std::string>{"-d", "restart=1"}, "401"},
          std::pair{std::vector<std::string>{"-d", "restart=1", "-u", "vorn:vorn-secret"}, "303"},
          std::pair{std::vector<std::string>{"-d", "restart=1", "-u", "vorn:vorn-secret", "-H",
                                             "Origin: http://evil.example"},
                    "403"}}) {
        SCOPED_TRACE(code);
        const auto r = curl("/", extra);
        EXPECT_EQ(r.code, code);
        EXPECT_NE(r.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
        EXPECT_NE(r.headers.find("Access-Control-Max-Age: 2520"), std::string::npos);
    }
}

TEST_F(ScarnelCurl, DisplayInputNeedsLoginExceptFromADisplay) {
    ASSERT_TRUE(bench->scarnel->_hmi1Ip);
    EXPECT_EQ(curl("/", {"-d", "rfid=04AABB"}).code, "401");
    EXPECT_EQ(curl("/", {"-d", "rfid=04AABB", "--interface", *bench->scarnel->_hmi1Ip}).code, "303");
    EXPECT_EQ(curl("/", {"-F", "Button=2", "--interface", *bench->scarnel->_hmi2Ip}).code, "303");
}


// The pages on a copy of the web data directory with a symlink leading out of resources/.
class ScarnelSiteCurl : public ScarnelCurl {
  protected:
    void SetUp() override {}
    void start(std::string systemType) {
        web = std::filesystem::temp_directory_path() / ("uiweb-curlweb-" + std::to_string(::getpid()));
        std::filesystem::remove_all(web);
        std::filesystem::copy(CHARGER_SOURCE_WEB_DIR, web, std::filesystem::copy_options::recursive);
        std::ofstream(web / "outside.txt") << "outside secret";
        std::filesystem::create_symlink(web / "outside.txt", web / "resources" / "leak.txt");
        auto o = options();
        o.pages = std::make_shared<ScarnelSitePages>(ScarnelSiteOptions{.webDir = web});
        bench = std::make_unique<ScarnelBench>(std::move(systemType), std::move(o));
    }
    void TearDown() override {
        ScarnelCurl::TearDown();
        std::filesystem::remove_all(web);
    }
    std::filesystem::path web;
};

TEST_F(ScarnelSiteCurl, RoutingTypesTraversalAndEscaping) {
    start("Ambrel");
    const auto css = curl("/resources/main.css");
    EXPECT_EQ(css.code, "200");
    EXPECT_NE(css.headers.find("Content-Type: text/css"), std::string::npos);
    const auto icon = curl("/favicon.ico");
    EXPECT_EQ(icon.code, "200");
    EXPECT_NE(icon.headers.find("Content-Type: image/x-icon"), std::string::npos);
    EXPECT_EQ(icon.body, slurp(web / "resources" / "favicon.ico"));
    for (const char* path : {"/resources/../outside.txt", "/resources/%2e%2e/outside.txt",
                             "/resources/%2e%2e%2foutside.txt", "/resources/leak.txt",
                             "/resources/../templates/index.html"}) {
        SCOPED_TRACE(path);
        const auto r = curl(path, {"--path-as-is"});
        EXPECT_EQ(r.code, "404");
        EXPECT_EQ(r.body.find("outside secret"), std::string::npos);
        EXPECT_EQ(r.body.find("{{"), std::string::npos);
    }
    const auto probe = curl("/%3Cscript%3Ealert(1)%3C/script%3E\"'<b>", {"--path-as-is"});
    EXPECT_EQ(probe.code, "404");
    EXPECT_EQ(probe.body.find("<script"), std::string::npos);
    EXPECT_EQ(probe.body.find("<b>"), std::string::npos);
    EXPECT_NE(probe.body.find("&quot;&#39;&lt;b&gt;"), std::string::npos);
    // Rows that need a login answer 401 first, then route.
    EXPECT_EQ(curl("/linux").code, "401");
    EXPECT_EQ(curl("/linux", {"-u", "vorn:vorn-secret"}).code, "404");
    EXPECT_EQ(curl("/zarvelconfig", {"-u", "vorn:vorn-secret"}).code, "404");
    const auto main = curl("/");
    EXPECT_EQ(main.code, "200");
    EXPECT_NE(main.body.find("Charger status"), std::string::npos);
}

TEST_F(ScarnelSiteCurl, UnknownSystemKindHasNoMainPage) {
    start("Quorvel");
    const auto r = curl("/");
    EXPECT_EQ(r.code, "200");
    EXPECT_EQ(r.body, "Render Main Function for Quorvel doesn't exist!");
}

}  // namespace
}  // namespace uiweb::test
