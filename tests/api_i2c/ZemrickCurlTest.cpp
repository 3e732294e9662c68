// curl against the I2C device routes on a RestService bound to 127.0.0.1, over the simulated
// board.
#include "api_i2c/I2cServiceBench.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace api::i2c::test {
namespace {

// A file that cannot be opened gives an empty string rather than an error, so a run without output
// surfaces as a failed comparison in the test.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class I2cServiceCurl : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() / ("api-i2c-curl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        bench.service.listen();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs curl while the loop serves, virtual time moving on; (status, body).
    std::pair<std::string, std::string> curl(const std::string& path, std::vector<std::string> extra = {}) {
        // The counter goes up once per call and names both files, so an earlier call's output
        // cannot be taken for this one's.
        const auto out = dir / ("body" + std::to_string(++n));
        const auto code = dir / ("code" + std::to_string(n));
        // The body goes to a file through -o, while -w prints the status code to standard output,
        // which the child points at the other file. The limit of 20 s lies below the 25 s deadline
        // of the wait, so curl normally gives up by itself first.
        std::vector<std::string> args = {"curl", "-s", "--max-time", "20", "-o", out.string(), "-w", "%{http_code}"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://127.0.0.1:" + std::to_string(bench.service.port()) + path);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(code.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            // execvp wants a null-terminated array of writable char pointers; these point into
            // args, which must stay unchanged until the call.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("curl", argv.data());
            ::_exit(127);
        }
        int status = 0;
        // The service answers on this thread's loop, so a blocking waitpid would leave curl
        // waiting for a reply that cannot come. The deadline uses the real clock because curl is a
        // real process, whatever the loop's virtual time says.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            bench.loop.advance(0.01);
            // With WNOHANG waitpid returns 0 while the child still runs, hence the comparison with
            // pid.
            done = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // The exit status is not looked at: if curl cannot be executed, the code file stays empty
        // and the comparison with "200" fails.
        return {slurp(code), slurp(out)};
    }

    I2cServiceBench bench;
    std::filesystem::path dir;
    int n = 0;
};

TEST_F(I2cServiceCurl, ListReadOutsAndControl) {
    auto [code, body] = curl("/v1/i2c");
    EXPECT_EQ(code, "200");
    EXPECT_NE(body.find(R"({"address":"0x41","type":"PCA9685","working":false})"), std::string::npos);

    std::tie(code, body) = curl("/v1/i2c/0x50");
    EXPECT_EQ(code, "200");
    EXPECT_NE(body.find(R"("mc24aa02e48":{"mac":"fc:c2:3d:0a:1b:2c","seccPrivateKey":""})"), std::string::npos);

    std::tie(code, body) = curl("/v1/i2c/0x48");
    EXPECT_EQ(code, "200");
    EXPECT_NE(body.find(R"("ads1115":{"channel0":1000,"channel1":2001,"channel2":3002,"channel3":4003})"),
              std::string::npos);

    // The -d option turns the request into a POST, and the explicit header replaces curl's default
    // form type.
    std::tie(code, body) = curl("/v1/i2c/0x60", {"-H", "Content-Type: application/json", "-d",
                                                 R"({"pca9634":{"channel2":40}})"});
    EXPECT_EQ(code, "200");
    // Only channel2 was sent; the other three values are the chip's present state, and the GET
    // that follows must show the same four.
    EXPECT_EQ(body, R"({"pca9634":{"channel0":30,"channel1":100,"channel2":40,"channel3":0}})");
    std::tie(code, body) = curl("/v1/i2c/0x60");
    EXPECT_NE(body.find(R"("pca9634":{"channel0":30,"channel1":100,"channel2":40,"channel3":0})"), std::string::npos);

    std::tie(code, body) = curl("/v1/i2c/0x51");
    EXPECT_EQ(body, R"({"address":"0x51","mc24aa02e48":null,"ads1115":null,"pca9634":null,"si7020":null})");
}

TEST_F(I2cServiceCurl, ErrorsAndTheApiDescription) {
    auto [code, body] = curl("/v1/i2c/0x1A");
    EXPECT_EQ(code, "404");
    EXPECT_EQ(body, R"({"detail":{"error":"Bad Request","message":"I2c address `0x1A` not found.","code":404}})");
    // One and three digits break the route's two-digit pattern and give 422, while `0x1A` fits it
    // and fails later, at the device lookup, with 404.
    for (const char* address : {"0x1", "0x123"}) {
        std::tie(code, body) = curl(std::string("/v1/i2c/") + address);
        EXPECT_EQ(code, "422") << address;
    }
    EXPECT_TRUE(bench.board.bus->transfers().empty());
    bench.board.gpio->setAbsent(true);
    std::tie(code, body) = curl("/v1/i2c/0x60", {"-H", "Content-Type: application/json", "-d", R"({"pca9634":{"channel0":50}})"});
    EXPECT_EQ(code, "500");
    // The J delimiter is needed because the text itself contains a closing parenthesis followed by
    // a quote, which would end a plain raw string.
    EXPECT_EQ(body,
              R"J({"detail":{"error":"Internal server error","message":"Exception: GpioError('GPIO line 54 is absent')","code":500}})J");
    std::tie(code, body) = curl("/openapi.json");
    EXPECT_EQ(code, "200");
    const auto doc = net::RestJson::parse(body);
    EXPECT_TRUE(doc["paths"]["/v1/i2c"].contains("get"));
    EXPECT_TRUE(doc["paths"]["/v1/i2c/{address}"].contains("get"));
    EXPECT_TRUE(doc["paths"]["/v1/i2c/{address}"].contains("post"));
}

}  // namespace
}  // namespace api::i2c::test
