// The JSON text reader against the JSON library's parser: the same values with the same number
// kinds for what it accepts, a SyntaxError for what it refuses.

#include "ocpp/ocpp16/model/JsonReader.hpp"

#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ocpp {
namespace {

// A document built from the reader's values, walked the way record readers walk a text.
Json walk(JsonReader& reader) {
    switch (reader.peek()) {
        case JsonReader::Kind::Object: {
            Json out = Json::object();
            reader.beginObject();
            for (std::string_view key; reader.nextKey(key);) {
                const std::string name(key);
                out[name] = walk(reader);
            }
            return out;
        }
        case JsonReader::Kind::Array: {
            Json out = Json::array();
            reader.beginArray();
            while (reader.nextElement()) out.push_back(walk(reader));
            return out;
        }
        default:
            return reader.value().json();
    }
}

// Equal values of equal kinds all the way down (Json's == takes 1 and 1u and 1.0 as equal).
void expectSame(const Json& a, const Json& b, const std::string& path = "$") {
    ASSERT_EQ(a.type(), b.type()) << path << ": " << a.dump() << " vs " << b.dump();
    if (a.is_object()) {
        ASSERT_EQ(a.size(), b.size()) << path;
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
            ASSERT_EQ(ia.key(), ib.key()) << path;
            expectSame(ia.value(), ib.value(), path + "." + ia.key());
        }
    } else if (a.is_array()) {
        ASSERT_EQ(a.size(), b.size()) << path;
        for (std::size_t i = 0; i < a.size(); ++i)
            expectSame(a[i], b[i], path + "[" + std::to_string(i) + "]");
    } else if (a.is_number_float()) {
        // Bit for bit: the reader must round a decimal text exactly as the library does.
        EXPECT_EQ(a.get<double>(), b.get<double>()) << path;
        EXPECT_EQ(std::signbit(a.get<double>()), std::signbit(b.get<double>())) << path;
    } else {
        EXPECT_EQ(a, b) << path;
    }
}

TEST(JsonReader, ReadsWhatTheLibraryReadsWithTheSameKinds) {
    const std::vector<std::string> texts{
        "null",
        "true",
        "false",
        "0",
        "-0",
        "7",
        "-7",
        "1.5",
        "-0.0",
        "1e3",
        "1E+3",
        "2.5e-3",
        "18446744073709551615",  // largest unsigned
        "18446744073709551616",  // one more: a decimal
        "-9223372036854775808",  // smallest signed
        "-9223372036854775809",  // one less: a decimal
        "0.1",
        "123456789.123456789",
        "1e-400",
        "4.9e-324",
        "1.7976931348623157e308",
        R"("")",
        R"("plain")",
        R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u0041\u00e9\u20ac")",
        R"("\ud83d\ude00")",
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        R"("\u0000")",
        "[]",
        "{}",
        " \t\r\n[ 1 , 2 ] \n",
        R"({"a":{"b":[{"c":null}]},"d":[[],{}]})",
        R"({"k":1,"k":2,"other":3})",  // a repeated key: the last value, at the first place
        R"({"\u006bey":"escaped key"})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        JsonReader reader(text);
        const Json read = walk(reader);
        reader.finish();
        expectSame(read, Json::parse(text));

        JsonReader skipping(text);
        skipping.skip();
        skipping.finish();
        JsonReader raw(text);
        const std::string_view value = raw.rawValue();
        expectSame(Json::parse(value), Json::parse(text));
        JsonReader asJson(text);
        expectSame(asJson.json(), Json::parse(text));
    }
}

TEST(JsonReader, RefusesWhatTheLibraryRefuses) {
    const std::vector<std::string> texts{
        "",
        " ",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "--1",
        "0x10",
        "1e400",
        "-1e400",
        "tru",
        "nul",
        "True",
        "NaN",
        "[1,]",
        "[,1]",
        "[1 2]",
        "[",
        "]",
        "{",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":})",
        R"({"a":1}})",
        "[1]x",
        "1 2",
        R"("abc)",
        R"("\x")",
        R"("\u12")",
        R"("\u12g4")",
        R"("\ud800")",
        R"("\ud800\u0041")",
        R"("\udc00")",
        "\"\x01\"",
        "\"a\nb\"",
        "\"\xc0\x80\"",
        "\"\xc3\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xff\"",
        "\"\xe2\x82\"",
        "/* */1",
        "[1]//",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_ANY_THROW(Json::parse(text));
        EXPECT_THROW(
            {
                JsonReader reader(text);
                walk(reader);
                reader.finish();
            },
            JsonReader::SyntaxError);
        EXPECT_THROW(
            {
                JsonReader reader(text);
                reader.skip();
                reader.finish();
            },
            JsonReader::SyntaxError);
    }
}

TEST(JsonReader, ReadsKindsAndTextsAsAskedAndNamesWhereATextGoesWrong) {
    JsonReader reader(R"({"id": "a\nb", "n": [1, -2], "m": {"x": 1}})");
    reader.beginObject();
    std::string_view key;
    ASSERT_TRUE(reader.nextKey(key));
    EXPECT_EQ(key, "id");
    EXPECT_EQ(reader.peek(), JsonReader::Kind::String);
    EXPECT_EQ(reader.text(), "a\nb");
    ASSERT_TRUE(reader.nextKey(key));
    EXPECT_EQ(reader.rawValue(), "[1, -2]");
    ASSERT_TRUE(reader.nextKey(key));
    EXPECT_EQ(key, "m");
    const Value map = reader.value();
    EXPECT_EQ(map, Value(Json{{"x", 1}}));
    EXPECT_FALSE(reader.nextKey(key));
    reader.finish();

    JsonReader notAText("[5]");
    notAText.beginArray();
    ASSERT_TRUE(notAText.nextElement());
    try {
        notAText.text();
        FAIL() << "a number read as a text";
    } catch (const JsonReader::SyntaxError& error) {
        EXPECT_STREQ(error.what(), "JSON text: a text expected at byte 1");
    }
}

// Objects and arrays nest up to the bound, counted from the start of the text however a level
// is read (walked by the caller, skipped, taken whole, or a mix); deeper is refused at the bracket
// that opens the level too many, however deep the text goes on.
TEST(JsonReader, NestingUpToTheBoundReadsAndDeeperIsRefusedAtItsBracket) {
    using testsupport::nestedJson;
    using testsupport::Nesting;
    const std::size_t bound = framework::kJsonMaxDepth;
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> refusedAt;  // the byte of the bracket one level too deep
    };
    const Case cases[] = {
        {"arrays as deep as the bound", nestedJson(bound), std::nullopt},
        {"objects as deep as the bound", nestedJson(bound, "0", Nesting::Objects), std::nullopt},
        {"arrays one level deeper", nestedJson(bound + 1), bound},
        {"objects one level deeper", nestedJson(bound + 1, "0", Nesting::Objects),
         bound * std::string_view(R"({"a":)").size()},
        {"an empty array one level deeper", nestedJson(bound, "[]"), bound},
        {"many levels in a short text", nestedJson(200000), bound},
    };
    const auto walked = [](JsonReader& reader) { walk(reader); };
    const auto skipped = [](JsonReader& reader) { reader.skip(); };
    const auto whole = [](JsonReader& reader) { reader.json(); };
    // Two levels opened by the caller, the rest skipped, then closed by the caller.
    const auto mixed = [](JsonReader& reader) {
        const bool arrays = reader.peek() == JsonReader::Kind::Array;
        std::string_view key;
        for (int level = 0; level < 2; ++level) {
            if (arrays) {
                reader.beginArray();
                ASSERT_TRUE(reader.nextElement());
            } else {
                reader.beginObject();
                ASSERT_TRUE(reader.nextKey(key));
            }
        }
        reader.skip();
        for (int level = 0; level < 2; ++level)
            EXPECT_FALSE(arrays ? reader.nextElement() : reader.nextKey(key));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& way :
             {std::function<void(JsonReader&)>(walked), {skipped}, {whole}, {mixed}}) {
            JsonReader reader(c.text);
            try {
                way(reader);
                reader.finish();
                EXPECT_FALSE(c.refusedAt) << "read";
            } catch (const JsonReader::SyntaxError& error) {
                ASSERT_TRUE(c.refusedAt) << error.what();
                EXPECT_EQ(std::string(error.what()),
                          "JSON text: nesting deeper than 256 levels at byte " +
                              std::to_string(*c.refusedAt));
            }
        }
    }
    const std::string unclosed = nestedJson(bound).substr(0, 2 * bound);
    JsonReader broken(unclosed);
    EXPECT_THROW(broken.skip(), JsonReader::SyntaxError);
}

// Numbers read from their digits where they are few enough (integers, decimals without an
// exponent of up to 15 digits) and by the full conversion beyond: the same value and kind as the
// library's parser, bit for bit, on both sides of the bound and across many random texts.
TEST(JsonReader, NumbersReadFromTheirDigitsMatchTheLibraryBitForBit) {
    std::vector<std::string> texts{"0.1",
                                   "0.2",
                                   "0.3",
                                   "-0.3",
                                   "50000.0",
                                   "25000.5",
                                   "0.000000000000001",
                                   "999999999999999",
                                   "9999999999999999",
                                   "-999999999999999",
                                   "-9999999999999999",
                                   "99999999999999.9",
                                   "999999999999999.9",
                                   "0.999999999999999",
                                   "0.9999999999999999",
                                   "9007199254740993",
                                   "1234567.890123456",
                                   "123456789012345.6",
                                   "0.0000",
                                   "-0",
                                   "4294967296",
                                   "-2147483649",
                                   "1.50",
                                   "3.14159265358979"};
    std::mt19937 random(64);
    const std::string digits = "0123456789";
    for (int i = 0; i < 20000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const std::size_t whole = 1 + random() % 17;
        text += static_cast<char>('1' + random() % 9);
        for (std::size_t d = 1; d < whole; ++d) text += digits[random() % 10];
        if (random() % 3 != 0) {
            text += '.';
            const std::size_t fraction = 1 + random() % 17;
            for (std::size_t d = 0; d < fraction; ++d) text += digits[random() % 10];
        }
        texts.push_back(text);
        // The same digits after "0." (leading zeros of a fraction count as digits).
        std::string fraction = text[0] == '-' ? "-0.0" : "0.0";
        for (char c : text)
            if (c >= '0' && c <= '9') fraction += c;
        texts.push_back(fraction);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        JsonReader reader(text);
        const Json read = reader.value().json();
        reader.finish();
        expectSame(read, Json::parse(text));
    }
}

// The word-at-a-time plainness checks against the byte table: every byte value at every place
// of texts of up to 33 bytes (words and a remainder), and of the short texts kept inside a field
// (15 bytes readable there: the bytes after the text must not count); the first byte that is not
// plain is found where the table finds it.
TEST(PlainText, EveryByteAtEveryPlaceCountsAsTheByteTableSays) {
    const auto tableEnd = [](const char* first, const char* last) {
        while (first != last && detail::kPlainTextByte[static_cast<unsigned char>(*first)]) ++first;
        return first;
    };
    const auto byTable = [&](const char* first, const char* last) {
        return tableEnd(first, last) == last;
    };
    char text[40];
    for (std::size_t size = 0; size <= 33; ++size) {
        for (std::size_t at = 0; at < std::max<std::size_t>(size, 15); ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                for (std::size_t i = 0; i < sizeof text; ++i)
                    text[i] = static_cast<char>('a' + i % 26);
                text[at] = static_cast<char>(byte);
                const bool plain = byTable(text, text + size);
                ASSERT_EQ(detail::plainTextEnd(text, text + size), tableEnd(text, text + size))
                    << "size " << size << ", byte " << byte << " at " << at;
                ASSERT_EQ(detail::isPlainText(text, text + size), plain)
                    << "size " << size << ", byte " << byte << " at " << at;
                if (size <= 15) {
                    ASSERT_EQ(detail::isPlainShortText(text, size), plain)
                        << "size " << size << ", byte " << byte << " at " << at;
                }
            }
        }
    }
}

// Texts of the same size compare equal exactly when no byte differs: a difference at every place
// of texts of up to 40 bytes (the short cases, one word, words and a remainder) is seen.
TEST(PlainText, SameBytesSeesADifferenceAtEveryPlace) {
    char a[48];
    char b[48];
    for (std::size_t size = 0; size <= 40; ++size) {
        for (std::size_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(detail::sameBytes(a, b, size)) << "size " << size;
        b[size] = '#';  // beyond the texts
        ASSERT_TRUE(detail::sameBytes(a, b, size)) << "size " << size;
        for (std::size_t at = 0; at < size; ++at) {
            b[at] = static_cast<char>(a[at] ^ 0x80);
            ASSERT_FALSE(detail::sameBytes(a, b, size)) << "size " << size << ", at " << at;
            b[at] = a[at];
        }
    }
}

}  // namespace
}  // namespace ocpp
