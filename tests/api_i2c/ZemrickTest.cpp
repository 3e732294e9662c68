/*
 * Sends requests through I2cServiceBench to the I2C routes and compares status, JSON text and the
 * state of the simulated chips behind them. A request passes the route's address pattern and body
 * check first (422), then the device lookup (404), then a presence check, and only then reaches a
 * chip driver, whose failures become a 500. Drivers are made on first use and kept by the bench's
 * PelkSingleton, so later requests in a test meet the state left by earlier ones. The bench's send
 * waits for the answer, while start leaves the request open so that a test can move the clock or
 * change the board in between. Some tests bypass HTTP and run a handler or driver coroutine
 * directly with runOnLoop.
 */
#include "api_i2c/I2cServiceBench.hpp"
#include "board_i2c/RunOnLoop.hpp"

#include "utils/i2c/PCA9634Device.hpp"

namespace api::i2c::test {
namespace {

TEST(I2cService, ListsEveryDeviceInOrder) {
    I2cServiceBench bench;
    auto r = bench.send("GET", "/v1/i2c");
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->written(),
              R"([{"address":"0x50","type":"MC24AA02E48","working":true},)"
              R"({"address":"0x48","type":"ADS1115","working":true},)"
              R"({"address":"0x60","type":"PCA9634","working":true},)"
              R"({"address":"0x40","type":"Si7020","working":true},)"
              R"({"address":"0x41","type":"PCA9685","working":false},)"
              R"({"address":"0x51","type":"MC24AA02E48","working":true},)"
              R"({"address":"0xb","type":"LTR329ALS01","working":true}])");
    // A board without devices.
    framework::Loop loop(framework::Loop::Mode::Virtual);
    // The bench comes with its own devices, so the empty list needs a separate board and
    // singleton, and the handler is called directly instead of over a route.
    auto board = sim::SimBoard::withDevices({});
    auto empty = std::make_shared<utils::PelkSingleton>(loop, std::vector<init::I2cDevice>{}, board.bus, board.gpio,
                                                        hal::AsyncI2cAccess::Offload::Inline);
    EXPECT_TRUE(boards::test::runOnLoop(loop, get_i2c_devices(empty)).empty());
}

TEST(I2cService, ReadOuts) {
    I2cServiceBench bench;
    // The common tail of the answers without any read-out: a device that is listed but yields
    // nothing still gets 200 with all four kinds null, not an error.
    const std::string none = R"("mc24aa02e48":null,"ads1115":null,"pca9634":null,"si7020":null})";
    struct Case {
        const char* uri;
        int status;
        std::string answer;
    } cases[] = {
        {"/v1/i2c/0x50", 200,
         R"({"address":"0x50","mc24aa02e48":{"mac":"fc:c2:3d:0a:1b:2c","seccPrivateKey":""},"ads1115":null,"pca9634":null,"si7020":null})"},
        {"/v1/i2c/0x60", 200,
         R"({"address":"0x60","mc24aa02e48":null,"ads1115":null,"pca9634":{"channel0":30,"channel1":100,"channel2":0,"channel3":0},"si7020":null})"},
        {"/v1/i2c/0x40", 200, R"({"address":"0x40",)" + none},
        // Listed, but the presence check finds nothing.
        {"/v1/i2c/0x51", 200, R"({"address":"0x51",)" + none},
        // No handler for the kind.
        {"/v1/i2c/0x41", 200, R"({"address":"0x41",)" + none},
        // Listed as "0xb": found by number, answered with the number's text.
        {"/v1/i2c/0x0B", 200, R"({"address":"0xb",)" + none},
        {"/v1/i2c/0x1A", 404,
         R"({"detail":{"error":"Bad Request","message":"I2c address `0x1A` not found.","code":404}})"},
        {"/v1/i2c/0x1a", 404,
         R"({"detail":{"error":"Bad Request","message":"I2c address `0x1a` not found.","code":404}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = bench.send("GET", c.uri);
        EXPECT_EQ(r->responseCode(), c.status);
        EXPECT_EQ(r->written(), c.answer);
    }
    // The EEPROM's and the absent EEPROM's presence checks made no driver for the absent one.
    EXPECT_NE(bench.pelk->getI2cDeviceInstance(0x50), nullptr);
    // A null instance shows that the presence check comes before the driver is made; otherwise a
    // dead driver would be kept for 0x51.
    EXPECT_EQ(bench.pelk->getI2cDeviceInstance(0x51), nullptr);
    // The Si7020 is answered with null without a single transfer, so its address is not even
    // probed.
    EXPECT_EQ(bench.board.bus->transferCount(0x40), 0u);
}

TEST(I2cService, ConverterChannelsInOrderWithPausesOnTheLoopClock) {
    I2cServiceBench bench;
    // The loop's clock is virtual, so the pauses between start and stop of the conversions can be
    // measured without the test really waiting. At least 0.2 s over four channels is 0.05 s per
    // channel on average.
    const double before = bench.loop.monotonic();
    auto r = bench.send("GET", "/v1/i2c/0x48");
    EXPECT_GE(bench.loop.monotonic() - before, 0.2);
    EXPECT_EQ(r->written(),
              R"({"address":"0x48","mc24aa02e48":null,"ads1115":{"channel0":1000,"channel1":2001,"channel2":3002,"channel3":4003},"pca9634":null,"si7020":null})");
    // Two writes per channel: the first starts the conversion, the second is the same value with
    // 0x0100 set and stops it, as in 0x4283 and 0x4383. The next channel adds 0x1000, giving
    // 0x5283 and 0x5383. The exact order also proves that no channel starts before the previous
    // one was stopped.
    const std::vector<std::uint16_t> configs = {0x4283, 0x4383, 0x5283, 0x5383, 0x6283, 0x6383, 0x7283, 0x7383};
    EXPECT_EQ(bench.adc().configWrites(), configs);
    // One driver, made by the first read-out, serves the second.
    auto driver = bench.pelk->getI2cDeviceInstance(0x48);
    bench.send("GET", "/v1/i2c/0x48");
    // Comparing the pointers shows that the same object is reused, not an equal one made anew.
    EXPECT_EQ(bench.pelk->getI2cDeviceInstance(0x48), driver);
}

TEST(I2cService, OverlappingReadOutsOfOneConverterKeepTheirChannels) {
    I2cServiceBench bench;
    auto first = bench.start("GET", "/v1/i2c/0x48");
    // A read-out takes 0.2 s or more, so after 0.03 s the first one is still converting when the
    // second arrives. If their steps mixed, the second would switch the converter's input under
    // the first, and the differing values 1000, 2001, 3002 and 4003 would show up under wrong
    // channels.
    bench.loop.advance(0.03);
    auto second = bench.start("GET", "/v1/i2c/0x48");
    bench.loop.runUntil([&] { return first->finished() && second->finished(); }, 10);
    const std::string expected =
        R"({"address":"0x48","mc24aa02e48":null,"ads1115":{"channel0":1000,"channel1":2001,"channel2":3002,"channel3":4003},"pca9634":null,"si7020":null})";
    EXPECT_EQ(first->written(), expected);
    EXPECT_EQ(second->written(), expected);
}

TEST(I2cService, ControlWritesTheGivenOutputsAndAnswersAllFourReadBack) {
    I2cServiceBench bench;
    // The line starts low, so its later level and the count of one set call can be put down to the
    // first request.
    EXPECT_FALSE(bench.board.gpio->level(_GPIO_PIN_ENABLE_PWM_OUTPUT));
    auto r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":{"channel2":40}})");
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->written(), R"({"pca9634":{"channel0":30,"channel1":100,"channel2":40,"channel3":0}})");
    // The register holds the percentage as a share of 256, rounded: 40 % is 102.4, so 102 or 0x66,
    // and the untouched 30 % of channel0 is 76.8, so 77.
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::PWM0 + 2), 0x66);
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::PWM0), 77);
    // This register is 0 although channel1 is answered as 100. The two bits in LEDOUT0 decide: 01
    // means fully on whatever the PWM register says, so a read-back has to look at both registers.
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::PWM0 + 1), 0);
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::PWM0 + 3), 0);
    // Two bits per output with channel0 lowest: 10 for channel0 and channel2 (PWM), 01 for
    // channel1 (fully on), 00 for channel3 (off).
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::LEDOUT0), 0b00'10'01'10);
    // The output enable line is set once and stays set.
    EXPECT_TRUE(bench.board.gpio->level(_GPIO_PIN_ENABLE_PWM_OUTPUT));
    // A null channel means "leave as it is", so an object full of nulls changes nothing yet still
    // reads back all four. A null or absent pca9634 object, as in the next two requests, is
    // answered with null instead.
    r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":{"channel0":null,"channel1":null,"channel2":null,"channel3":null}})");
    EXPECT_EQ(r->written(), R"({"pca9634":{"channel0":30,"channel1":100,"channel2":40,"channel3":0}})");
    r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":null})");
    EXPECT_EQ(r->written(), R"({"pca9634":null})");
    r = bench.send("POST", "/v1/i2c/0x60", R"({})");
    EXPECT_EQ(r->written(), R"({"pca9634":null})");
    // Four requests have been sent by now and the enable line was set once, so a repeated control
    // does not set it again.
    EXPECT_EQ(bench.board.gpio->setCount(_GPIO_PIN_ENABLE_PWM_OUTPUT), 1);
    EXPECT_TRUE(bench.board.gpio->level(_GPIO_PIN_ENABLE_PWM_OUTPUT));
}

TEST(I2cService, ControlOfOtherDevicesChangesNothing) {
    I2cServiceBench bench;
    for (const char* uri : {"/v1/i2c/0x50", "/v1/i2c/0x48"}) {
        SCOPED_TRACE(uri);
        auto r = bench.send("POST", uri, R"({"pca9634":{"channel0":50}})");
        EXPECT_EQ(r->responseCode(), 200);
        // Addressing another kind of chip is no error: the answer is 200 with null, and the values
        // sent are dropped.
        EXPECT_EQ(r->written(), R"({"pca9634":null})");
    }
    // A PCA9634 that the presence check does not find.
    bench.board.bus->setAnswering(0x60, false);
    auto r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":{"channel0":50}})");
    EXPECT_EQ(r->written(), R"({"pca9634":null})");
    // The enable line must not go high for a chip that was not found, so the presence check has to
    // come before it is set.
    EXPECT_EQ(bench.board.gpio->setCount(_GPIO_PIN_ENABLE_PWM_OUTPUT), 0);
    EXPECT_EQ(bench.pelk->getI2cDeviceInstance(0x60), nullptr);
}

TEST(I2cService, AChipThatStopsAnsweringFailsAndIsResetBeforeTheNextRequest) {
    I2cServiceBench bench;
    // This request makes the driver and wakes the chip; the steps below depend on both.
    EXPECT_EQ(bench.send("GET", "/v1/i2c/0x60")->responseCode(), 200);
    // Bit 0x10 of MODE1 is the sleep bit; clear means that the oscillator runs.
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::MODE1) & 0x10, 0);
    // The chip drops off the bus while its driver is in use.
    bench.board.bus->setAnswering(0x60, false);
    // The pointer is kept to the end, so the last check proves that this very driver was reset and
    // used again, not replaced by a new one.
    auto driver = std::dynamic_pointer_cast<utils::PCA9634Device>(bench.pelk->getI2cDeviceInstance(0x60));
    ASSERT_NE(driver, nullptr);
    // The driver is called directly so that the failure is recorded in the driver itself. The
    // exception leaves isFunctional() false, which is what makes a reset necessary before further
    // use.
    EXPECT_THROW(boards::test::runOnLoop(bench.loop, driver->getDutyCycle(0)), hal::I2cError);
    EXPECT_FALSE(driver->isFunctional());
    // Back after a power cycle, asleep: the next request resets it first.
    bench.pwm().powerCycle();
    bench.board.bus->setAnswering(0x60, true);
    auto r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":{"channel1":60}})");
    EXPECT_EQ(r->responseCode(), 200);
    // channel0 reads 0 and not the earlier 30 because the power cycle cleared the chip's
    // registers; the reset wakes it but does not restore old outputs.
    EXPECT_EQ(r->written(), R"({"pca9634":{"channel0":0,"channel1":60,"channel2":0,"channel3":0}})");
    EXPECT_EQ(bench.pwm().reg(sim::SimPCA9634::MODE1) & 0x10, 0);
    EXPECT_TRUE(driver->isFunctional());
}

TEST(I2cService, FailuresInsideTheGuardedSectionAnswer500) {
    I2cServiceBench bench;
    // A chip whose register writes fail after its presence probe: a converter that stops
    // answering between the probe and the conversion.
    bench.send("GET", "/v1/i2c/0x48");
    auto driver = bench.pelk->getI2cDeviceInstance(0x48);
    auto request = bench.start("GET", "/v1/i2c/0x48");
    // Runs what is due without moving the clock. The chip is cut off only after this, with the
    // request already under way, so the failure meets the conversion and not the start of the
    // request.
    bench.loop.runReady();
    bench.board.bus->setAnswering(0x48, false);
    bench.loop.runUntil([&] { return request->finished(); }, 10);
    EXPECT_EQ(request->responseCode(), 500);
    EXPECT_EQ(request->written(),
              R"J({"detail":{"error":"Internal server error","message":"Exception: I2cError('no answer from 0x48')","code":500}})J");
    EXPECT_FALSE(driver->isFunctional());
    // A failing output enable line.
    bench.board.gpio->setAbsent(true);
    auto r = bench.send("POST", "/v1/i2c/0x60", R"({"pca9634":{"channel0":50}})");
    EXPECT_EQ(r->responseCode(), 500);
    EXPECT_EQ(r->written(),
              R"J({"detail":{"error":"Internal server error","message":"Exception: GpioError('GPIO line 54 is absent')","code":500}})J");
}

TEST(I2cService, AddressesRefusedBeforeAnyHandler) {
    I2cServiceBench bench;
    // Each address breaks the pattern in one way: too few digits, too many, a capital X, no
    // prefix, a character that is not hexadecimal. The body sent along is valid, so the address
    // alone causes the refusal.
    for (const char* address : {"0x1", "0x123", "0X1A", "1A", "0x1G"}) {
        SCOPED_TRACE(address);
        for (const char* method : {"GET", "POST"}) {
            auto r = bench.send(method, std::string("/v1/i2c/") + address, R"({"pca9634":null})");
            EXPECT_EQ(r->responseCode(), 422);
            EXPECT_NE(r->written().find(R"("loc":["path","address"])"), std::string::npos);
        }
    }
    EXPECT_TRUE(bench.board.bus->transfers().empty());
    // The handlers' own check, reached only by a direct call.
    try {
        // Over HTTP the pattern demands two digits, so "0x" gets 422 and never comes this far. The
        // direct call shows that the handler checks on its own as well and throws a 400.
        boards::test::runOnLoop(bench.loop, get_i2c_data("0x", bench.pelk));
        ADD_FAILURE() << "no error";
    } catch (const net::HttpError& error) {
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.detail().dump(), R"({"error":"Bad Request","message":"I2c address `0x` is not valid.","code":400})");
    }
}

TEST(I2cService, BodiesThatDoNotFitAreRefused) {
    I2cServiceBench bench;
    // Values outside 0 to 100, a number given as a string, a fraction, a wrong type for the
    // object, a wrong top level, broken JSON and an empty body all count as misfits; nothing is
    // converted or rounded to make it fit.
    for (const char* body : {R"({"pca9634":{"channel0":101}})", R"({"pca9634":{"channel0":-1}})",
                             R"({"pca9634":{"channel0":"50"}})", R"({"pca9634":{"channel0":12.5}})",
                             R"({"pca9634":7})", R"([])", R"(not json)", ""}) {
        SCOPED_TRACE(body);
        auto r = bench.send("POST", "/v1/i2c/0x60", body);
        EXPECT_EQ(r->responseCode(), 422);
    }
    // 0x60 is a listed chip, so an empty transfer list shows that the body is checked before the
    // presence probe.
    EXPECT_TRUE(bench.board.bus->transfers().empty());
}

TEST(IsValidI2cAddress, Table) {
    // This check is looser than the route's pattern: one or more hexadecimal digits after a
    // lower-case "0x" will do, so "0x0" and "0x123" pass here although the route refuses them.
    for (const char* yes : {"0x1A", "0x1a", "0x0", "0x123", "0x0001"}) EXPECT_TRUE(isValidI2cAddress(yes)) << yes;
    for (const char* no : {"0X1A", "1A", "0x", "0x1G", " 0x1A", "0x1A ", ""})
        EXPECT_FALSE(isValidI2cAddress(no)) << no;
}

TEST(I2cService, ApiDescriptionNamesTheThreeRoutes) {
    I2cServiceBench bench;
    const auto doc = net::RestJson::parse(bench.send("GET", "/openapi.json")->written());
    const auto& paths = doc["paths"];
    EXPECT_EQ(paths["/v1/i2c"]["get"]["summary"], "List I2C devices");
    EXPECT_EQ(paths["/v1/i2c"]["get"]["tags"], net::RestJson::array({"i2c"}));
    EXPECT_EQ(paths["/v1/i2c/{address}"]["get"]["summary"], "Retrieve data from an I2C device");
    EXPECT_EQ(paths["/v1/i2c/{address}"]["post"]["summary"], "Update data for a i2c device.");
    EXPECT_EQ(paths["/v1/i2c/{address}"]["post"]["description"], "Modify the data for a specific i2c device.");
    const auto& parameter = paths["/v1/i2c/{address}"]["get"]["parameters"].at(0);
    EXPECT_EQ(parameter["description"], "I2C device address (e.g., 0x1A).");
    // This is the pattern that turns "0x1" and "0x123" into a 422, so a change to it also changes
    // which addresses reach the handlers.
    EXPECT_EQ(parameter["schema"]["pattern"], "^0x[0-9A-Fa-f]{2}$");
    EXPECT_EQ(paths["/v1/i2c/{address}"]["get"]["responses"]["404"]["description"], "Bad Request - Entity was not found");
    EXPECT_EQ(paths["/v1/i2c"]["get"]["responses"]["200"]["description"], "I2C devices retrieved successfully");
    EXPECT_EQ(paths["/v1/i2c/{address}"]["post"]["requestBody"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/I2cDeviceControl");
    EXPECT_TRUE(doc["components"]["schemas"].contains("ErrorResponse"));
}

TEST(PrintableFailure, KindAndQuotedText) {
    // The type's name comes without its namespace, followed by the text in quotes. The quotes are
    // single unless the text holds a single quote, then double; if it holds both kinds, they stay
    // single and the inner single quote gets a backslash.
    EXPECT_EQ(printableFailure(std::runtime_error("x")), "runtime_error('x')");
    EXPECT_EQ(printableFailure(hal::I2cError(hal::I2cStatus::NoAnswer, "it's gone")), "I2cError(\"it's gone\")");
    EXPECT_EQ(printableFailure(std::out_of_range("a'b\"c")), "out_of_range('a\\'b\"c')");
}

}  // namespace
}  // namespace api::i2c::test
