// The board sensor on a sysfs tree written by the test: conversions, the functional flag,
// presence, type and I2C address.

#include "utils/Moxtern.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AsyncFileReader.hpp"
#include "framework/util/Paths.hpp"
#include "sim/climate/SimIioSensorTree.hpp"
#include "utils_climate/ClimateTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using climatetest::runToEnd;
using framework::AsyncFileReader;
using utils::Moxtern;

// The tests that loop over this expect the same values and the same flag from both readers. Pool
// completions come back through the loop, which is why the benches wait with runToEnd even for a
// single reading.
constexpr AsyncFileReader::Offload BOTH_OFFLOADS[] = {AsyncFileReader::Offload::WorkerPool,
                                                      AsyncFileReader::Offload::Inline};

// The member order matters: the tree is built in the directory of `dir`, and the sensor on the
// link of `tree`, so `dir` and `tree` must be declared before what uses them. Destruction runs in
// reverse, so the sensor goes before its files and its loop. A fresh tree already holds all five
// reading files, so a test writes only those it cares about.
struct SensorBench {
    explicit SensorBench(AsyncFileReader::Offload offload = AsyncFileReader::Offload::Inline)
        : tree(dir.path()), sensor(tree.link(), AsyncFileReader{offload}) {}

    // T is itself an optional here. The one inside runToEnd marks that the operation ended, while
    // an empty result here is a failed reading. An exception would be rethrown instead.
    std::optional<double> temperature() { return runToEnd(loop, sensor.getTemperature()); }
    std::optional<double> humidity() { return runToEnd(loop, sensor.getHumidity()); }
    void check() { runToEnd(loop, sensor.checkCommunication()); }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    climatetest::ScratchDir dir{"moxtern"};
    sim::SimIioSensorTree tree;
    Moxtern sensor;
};

TEST(Moxtern, ANewSensorIsFunctionalAndTheDefaultPathGoesThroughPaths) {
    climatetest::ScratchDir dir("moxtern-root");
    // The root is set before the sensor is built and outlives it, so the default path lands below
    // the scratch directory and not in the host's /sys. The test writes no device files there: the
    // flag starts true without any reading.
    framework::Paths::ScopedRoot root(dir.path());
    Moxtern sensor;
    EXPECT_TRUE(sensor.isFunctional());
    EXPECT_EQ(sensor.basePath(), dir.path() / "sys/bus/iio/devices/iio:device0");
}

TEST(Moxtern, TemperatureConversions) {
    struct Case {
        const char* name;
        std::string raw, offset, scale;
        std::optional<double> expected;
    };
    // The value is (raw + offset) * (scale / 1000). For "vector" that is (25000 - 500) *
    // 0.001007080078 = 24.673461911. In "result not finite" each input parses, but about 1e308 *
    // 1e305 overflows to infinity, so the product is checked too. A raw 0 counts as a failure,
    // although the formula would give -0.5.
    const Case cases[] = {
        // The scale is divided by 1000.0 first; dividing last gives 24.673461910999997.
        {"vector", "25000\n", "-500\n", "1.007080078\n", 24.673461911},
        {"white space", "  25000 \n", "\t-500", "1.007080078 ", 24.673461911},
        {"driver values", "24500\n", "-15887.5\n", "2.517700195\n",
         (24500 + -15887.5) * (2.517700195 / 1000.0)},
        {"raw zero", "0\n", "-500\n", "1.0\n", std::nullopt},
        {"raw with a fraction", "12.5\n", "-500\n", "1.0\n", std::nullopt},
        {"raw no number", "abc\n", "-500\n", "1.0\n", std::nullopt},
        {"offset inf", "25000\n", "inf\n", "1.0\n", std::nullopt},
        {"offset nan", "25000\n", "nan\n", "1.0\n", std::nullopt},
        {"scale overflowing decimal", "25000\n", "0\n", "1e400\n", std::nullopt},
        {"scale no number", "25000\n", "0\n", "x\n", std::nullopt},
        {"result not finite", "25000\n", "1e308\n", "1e308\n", std::nullopt},
    };
    for (const auto offload : BOTH_OFFLOADS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (offload == AsyncFileReader::Offload::Inline ? " inline" : " pool"));
            // Each case needs its own sensor: a good reading does not set the flag again, so one
            // failed case would spoil the flag check of those after it.
            SensorBench bench(offload);
            bench.tree.write(Moxtern::TEMP_RAW, c.raw);
            bench.tree.write(Moxtern::TEMP_OFFSET, c.offset);
            bench.tree.write(Moxtern::TEMP_SCALE, c.scale);
            const auto value = bench.temperature();
            // ASSERT, because the value is dereferenced below.
            ASSERT_EQ(value.has_value(), c.expected.has_value());
            if (c.expected) {
                EXPECT_EQ(*value, *c.expected);  // exactly that double
            }
            EXPECT_EQ(bench.sensor.isFunctional(), c.expected.has_value());
        }
    }
}

TEST(Moxtern, HumidityConversions) {
    struct Case {
        const char* name;
        std::string raw, scale;
        std::optional<double> expected;
    };
    // Humidity has no offset: raw * (scale / 1000), so 20000 * 0.002 = 40. Unlike for the
    // temperature, a raw 0 is valid here, and results outside 0 to 100 are passed on as they are.
    const Case cases[] = {
        {"vector", "20000\n", "2.0\n", 40.0},
        {"raw zero is a reading", "0\n", "2.0\n", 0.0},
        {"not clamped", "80000\n", "2.0\n", 160.0},
        {"negative raw", "-10\n", "2.0\n", -10 * (2.0 / 1000.0)},
        {"raw with a fraction", "1.5\n", "2.0\n", std::nullopt},
        {"scale inf", "20000\n", "inf\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensorBench bench;
        bench.tree.write(Moxtern::RH_RAW, c.raw);
        bench.tree.write(Moxtern::RH_SCALE, c.scale);
        const auto value = bench.humidity();
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*value, *c.expected);
        }
        EXPECT_EQ(bench.sensor.isFunctional(), c.expected.has_value());
    }
}

TEST(Moxtern, AMissingFileIsAFailedReadingOnEitherReader) {
    for (const auto offload : BOTH_OFFLOADS) {
        SensorBench bench(offload);
        // Raw and offset stay readable, so one missing file out of three is enough to fail the
        // reading.
        bench.tree.remove(Moxtern::TEMP_SCALE);
        EXPECT_EQ(bench.temperature(), std::nullopt);
        EXPECT_FALSE(bench.sensor.isFunctional());
    }
    // A new bench, since the flag must still be true for the humidity failure to show in it.
    SensorBench bench;
    bench.tree.remove(Moxtern::RH_RAW);
    EXPECT_EQ(bench.humidity(), std::nullopt);
    EXPECT_FALSE(bench.sensor.isFunctional());
}

TEST(Moxtern, OnlyASuccessfulCommunicationCheckMakesTheSensorFunctionalAgain) {
    SensorBench bench;
    bench.tree.write(Moxtern::TEMP_RAW, "0\n");
    EXPECT_EQ(bench.temperature(), std::nullopt);
    EXPECT_FALSE(bench.sensor.isFunctional());
    bench.check();  // a raw 0 is no answer
    EXPECT_FALSE(bench.sensor.isFunctional());

    // Both readings now give values while the flag stays false. The reader task depends on this
    // split: after a failure it spends one cycle on the check and reads again only in the next.
    bench.tree.write(Moxtern::TEMP_RAW, "25000\n");
    EXPECT_TRUE(bench.temperature().has_value());
    EXPECT_TRUE(bench.humidity().has_value());
    EXPECT_FALSE(bench.sensor.isFunctional());  // readings do not restore it

    bench.tree.remove(Moxtern::TEMP_RAW);
    bench.check();
    EXPECT_FALSE(bench.sensor.isFunctional());
    // The check wants no plausible temperature, only a whole number other than 0 in the raw file.
    bench.tree.write(Moxtern::TEMP_RAW, "7\n");
    bench.check();
    EXPECT_TRUE(bench.sensor.isFunctional());
    bench.tree.write(Moxtern::TEMP_RAW, "seven\n");
    bench.check();  // a check can also clear it
    EXPECT_FALSE(bench.sensor.isFunctional());
}

TEST(Moxtern, PresenceNeedsTheDirectoryAndAllFiveFiles) {
    SensorBench bench;
    EXPECT_TRUE(bench.sensor.isPresent());
    bench.tree.write(Moxtern::TEMP_RAW, "no number");  // content is not read
    EXPECT_TRUE(bench.sensor.isPresent());
    for (std::string_view name : {Moxtern::TEMP_RAW, Moxtern::TEMP_OFFSET, Moxtern::TEMP_SCALE,
                                  Moxtern::RH_RAW, Moxtern::RH_SCALE}) {
        SCOPED_TRACE(std::string(name));
        // A fresh tree for each name, so that exactly one file is missing each time.
        SensorBench missing;
        missing.tree.remove(name);
        EXPECT_FALSE(missing.sensor.isPresent());
        // Looking for the files leaves the flag alone, even when the answer is no.
        EXPECT_TRUE(missing.sensor.isFunctional());
    }
    EXPECT_FALSE(Moxtern(bench.dir.path() / "no-such-device").isPresent());
}

TEST(Moxtern, SensorTypeIsTheCompatibleStringWithoutOuterNuls) {
    SensorBench bench;
    EXPECT_EQ(bench.sensor.getSensorType(), "ti,hdc2080");
    // The length is given because a plain C string would end at the first NUL. Of the 22 bytes (10
    // + 1 + 10 + 1) only the last is dropped: the NUL between the two names stays, which leaves
    // 21.
    bench.tree.write("of_node/compatible", std::string("ti,hdc2080\0ti,hdc2010\0", 22));
    EXPECT_EQ(bench.sensor.getSensorType(), std::string("ti,hdc2080\0ti,hdc2010", 21));
    std::filesystem::remove_all(bench.tree.deviceDirectory() / "of_node");
    EXPECT_EQ(bench.sensor.getSensorType(), std::nullopt);
    std::filesystem::create_directories(bench.tree.deviceDirectory() / "of_node" / "compatible");
    EXPECT_EQ(bench.sensor.getSensorType(), std::nullopt);  // no regular file
}

TEST(Moxtern, I2cAddressComesFromTheClientDirectoryOfTheLink) {
    struct Case {
        const char* client;
        std::optional<int> address;
        bool throws;
    };
    // The part after the dash is read as hexadecimal in either case, with or without 0x: "004a" is
    // 4 * 16 + 10 = 74. The part before it may be empty. A name without a dash has no address,
    // while a second dash, nothing after the dash or a non-hexadecimal digit throws. The address
    // in the throwing rows is not compared.
    const Case cases[] = {
        {"1-0040", 0x40, false},  {"0-004a", 74, false},     {"2-004A", 74, false},
        {"-0x40", 0x40, false},   {"spi0.0", std::nullopt, false},
        {"1-00-40", std::nullopt, true}, {"1-", std::nullopt, true}, {"1-zz", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        climatetest::ScratchDir dir("moxtern-link");
        // The client name becomes part of the path the link leads to, and the address is taken
        // from there, not from a file's content.
        sim::SimIioSensorTree tree(dir.path(), c.client);
        Moxtern sensor(tree.link());
        if (c.throws) {
            EXPECT_THROW(sensor.getI2CAddress(), std::invalid_argument);
        } else {
            EXPECT_EQ(sensor.getI2CAddress(), c.address);
        }
        // Holds after the throwing cases too: a bad address says nothing about the readings.
        EXPECT_TRUE(sensor.isFunctional());
    }
    SensorBench bench;
    // The device directory itself is no link.
    EXPECT_EQ(Moxtern(bench.tree.deviceDirectory()).getI2CAddress(), std::nullopt);
    // A path that does not exist gives no address instead of an error.
    EXPECT_EQ(Moxtern(bench.dir.path() / "missing").getI2CAddress(), std::nullopt);
}

}  // namespace
