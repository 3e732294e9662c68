/*
 * Reads JSON text with a cursor, pos_, that moves over the input as bytes are checked; a fault
 * throws with the cursor's offset. The inline calls in the header settle the common cases and pass
 * the rest here: texts with escapes or non-ASCII bytes to readStringFrom, values other than texts
 * to otherValue. Objects and arrays wanted as Json are first passed over by skip, which finds
 * their end, and then given as a span to the JSON library. Decoded texts share the buffer
 * scratch_, so such a view must be used or copied before the next read.
 */
#include "ocpp/ocpp16/model/JsonReader.hpp"

#include "ocpp/ocpp16/model/PlainText.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ocpp {

namespace {

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes a code point as one to four UTF-8 bytes: the lead byte carries the length mark and the
// top bits, each later byte six bits. For example 0x20AC gives 0xE2 (0x20AC >> 12 is 2), 0x82 and
// 0xAC. The caller has already excluded surrogates and values above 0x10FFFF.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence starting at text[pos] (a byte of 0x80 or more), or 0.
std::size_t utf8Length(std::string_view text, std::size_t pos) noexcept {
    // A byte past the end reads as 0, which lies in none of the ranges below, so a sequence cut
    // off by the end of the text gives 0 without a separate bounds test.
    const auto byte = [&](std::size_t i) -> unsigned {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0U;
    };
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned lead = byte(0);
    if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
        // The second byte has a narrower range after two leads: after 0xE0 a value below 0xA0
        // would be a longer spelling of a code under 0x800, and after 0xED one above 0x9F would be
        // a surrogate (0xD800 to 0xDFFF).
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string_view JsonReader::kindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return "boolean";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Object:
            return "object";
        case Kind::Array:
            return "array";
    }
    return "value";
}

// Reports pos_ as it stands, so code that scans ahead must set pos_ to the faulty byte before it
// calls this.
void JsonReader::fail(std::string_view what) const {
    throw SyntaxError("JSON text: " + std::string(what) + " at byte " + std::to_string(pos_));
}

void JsonReader::failExpected(char c) const {
    fail(std::string("'") + c + "' expected");
}

void JsonReader::failNumberAt(const char* at) {
    pos_ = static_cast<std::size_t>(at - text_.data());
    fail("invalid number");
}

void JsonReader::failMore(char close) const {
    fail(std::string("',' or '") + close + "' expected");
}

void JsonReader::failNoValue() const {
    fail("a value expected");
}

void JsonReader::failTooDeep(std::size_t at) {
    pos_ = at;  // the bracket that opens one level too many
    fail("nesting deeper than " + std::to_string(framework::kJsonMaxDepth) + " levels");
}

// Compares just the word's length: in "nullx" the word passes and the x is refused by the step
// after it, such as more() or finish(). A text that ends too soon gives a shorter piece, which
// differs from the word.
void JsonReader::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
}

// Goes on from where readString stopped, with `start` just past the opening quote. As long as no
// backslash turns up, nothing is copied and the result is a view into the input; the first
// backslash ends this loop, and the second loop decodes into scratch_.
std::string_view JsonReader::readStringFrom(std::size_t start) {
    bool escaped = false;
    while (true) {
        pos_ = static_cast<std::size_t>(
            detail::plainTextEnd(text_.data() + pos_, text_.data() + text_.size()) - text_.data());
        if (pos_ >= text_.size()) fail("unterminated text");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') break;
        if (c < 0x20) fail("control character in a text");
        if (c == '\\') {
            escaped = true;
            break;
        }
        if (c < 0x80) {
            ++pos_;
        } else {
            const std::size_t length = utf8Length(text_, pos_);
            if (length == 0) fail("invalid UTF-8 in a text");
            pos_ += length;
        }
    }
    if (!escaped) return text_.substr(start, pos_++ - start);

    scratch_.assign(text_.data() + start, pos_ - start);
    while (true) {
        if (pos_ >= text_.size()) fail("unterminated text");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return scratch_;
        }
        if (c < 0x20) fail("control character in a text");
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text_, pos_);
            if (length == 0) fail("invalid UTF-8 in a text");
            scratch_.append(text_.data() + pos_, length);
            pos_ += length;
            continue;
        }
        if (c != '\\') {
            scratch_ += static_cast<char>(c);
            ++pos_;
            continue;
        }
        if (++pos_ >= text_.size()) fail("unterminated text");
        const char e = text_[pos_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                scratch_ += e;
                break;
            case 'b':
                scratch_ += '\b';
                break;
            case 'f':
                scratch_ += '\f';
                break;
            case 'n':
                scratch_ += '\n';
                break;
            case 'r':
                scratch_ += '\r';
                break;
            case 't':
                scratch_ += '\t';
                break;
            case 'u': {
                const auto hex4 = [&]() -> std::uint32_t {
                    if (pos_ + 4 > text_.size()) fail("incomplete \\u escape");
                    std::uint32_t code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hexDigit(text_[pos_++]);
                        if (digit < 0) fail("invalid \\u escape");
                        code = code * 16 + static_cast<std::uint32_t>(digit);
                    }
                    return code;
                };
                std::uint32_t code = hex4();
                if (code >= 0xDC00 && code <= 0xDFFF) fail("lone low surrogate");
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u") fail("lone high surrogate");
                    pos_ += 2;
                    const std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("invalid surrogate pair");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(scratch_, code);
                break;
            }
            default:
                --pos_;
                fail("invalid escape");
        }
    }
}

void JsonReader::skipString() {
    readString();
}

// Checks the number's grammar and adds up its digits in a single pass. Short numbers get their
// value from those digits; long ones and those with an exponent go to convertNumber, which reads
// the text again.
JsonReader::Number JsonReader::readNumber() {
    const std::size_t start = pos_;
    const char* const first = text_.data() + start;
    const char* const end = text_.data() + text_.size();
    const char* at = first;
    // The digits from `at` on, taken into `digits`.
    std::uint64_t digits = 0;
    // With many digits the sum wraps around, which does no harm: it is unsigned, and a count above
    // 15 sends the number to convertNumber, which does not use the sum.
    const auto takeDigits = [&digits, end](const char* p) {
        for (; p != end && isDigit(*p); ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
        return p;
    };
    const auto digitAt = [end](const char* p) { return p != end && isDigit(*p); };
    const bool negative = at != end && *at == '-';
    if (negative) ++at;
    if (!digitAt(at)) failNumberAt(at);
    // Digits counted while few enough to be exact (up to 15; a leading zero is none).
    std::size_t counted = 0;
    // A leading zero ends the integral part, so "01" gives 0 and leaves the 1 to be refused by
    // whatever reads on. It is not counted, as it adds nothing to `digits`.
    if (*at == '0') {
        ++at;
    } else {
        const char* const integral = at;
        at = takeDigits(at);
        counted = static_cast<std::size_t>(at - integral);
    }
    bool decimal = false;
    std::size_t fraction = 0;
    if (at != end && *at == '.') {
        decimal = true;
        ++at;
        if (!digitAt(at)) failNumberAt(at);
        const char* const from = at;
        at = takeDigits(at);
        fraction = static_cast<std::size_t>(at - from);
        // The fraction's digits continue the same sum: 12.50 gives digits 1250 and fraction 2,
        // later 1250 / 100 = 12.5.
        counted += fraction;
    }
    bool exponent = false;
    if (at != end && (*at == 'e' || *at == 'E')) {
        decimal = true;
        exponent = true;
        ++at;
        if (at != end && (*at == '+' || *at == '-')) ++at;
        if (!digitAt(at)) failNumberAt(at);
        while (digitAt(at)) ++at;
    }
    pos_ = static_cast<std::size_t>(at - text_.data());
    // At most 15 counted digits keep `digits` below 10^15 and `fraction` within the 16 entries of
    // kPowers.
    if (counted <= 15 && !exponent) {
        Number out{};
        if (!decimal) {
            if (negative) {
                out.kind = Number::Kind::Integer;
                out.integerValue = -static_cast<std::int64_t>(digits);
            } else {
                out.kind = Number::Kind::Unsigned;
                out.unsignedValue = digits;
            }
            return out;
        }
        // Both exact as doubles (below 2^53, a power of ten up to 10^15): one division rounds
        // the quotient exactly as a full conversion of the text does.
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        out.kind = Number::Kind::Decimal;
        out.decimal = static_cast<double>(digits) / kPowers[fraction];
        if (negative) out.decimal = -out.decimal;
        return out;
    }
    return convertNumber(first, at, negative, decimal);
}

// Tries the 64-bit kind that goes with the sign, then a decimal, then the JSON library.
// 18446744073709551615 stays unsigned, while 18446744073709551616 overflows and becomes a decimal.
JsonReader::Number JsonReader::convertNumber(const char* first, const char* last, bool negative,
                                             bool decimal) {
    Number out{};
    if (!decimal) {
        if (negative) {
            const auto [ptr, ec] = std::from_chars(first, last, out.integerValue);
            if (ec == std::errc() && ptr == last) {
                out.kind = Number::Kind::Integer;
                return out;
            }
        } else {
            const auto [ptr, ec] = std::from_chars(first, last, out.unsignedValue);
            if (ec == std::errc() && ptr == last) {
                out.kind = Number::Kind::Unsigned;
                return out;
            }
        }
        // Too large for 64 bits: a decimal, as the JSON library reads it.
    }
    out.kind = Number::Kind::Decimal;
    const auto [ptr, ec] = std::from_chars(first, last, out.decimal);
    if (ec == std::errc() && ptr == last && std::isfinite(out.decimal)) return out;
    // Out of range: tiny values become zero or subnormal, huge ones are refused, as there.
    try {
        // Parsed again by the library so that values at the edges come out as in a document it
        // reads: 1e400 throws and is refused, 1e-400 becomes 0.
        out.decimal = Json::parse(first, last).get<double>();
    } catch (const std::exception&) {
        pos_ = static_cast<std::size_t>(first - text_.data());
        fail("number out of range");
    }
    return out;
}

std::string_view JsonReader::text() {
    if (next() != '"') fail("a text expected");
    return readString();
}

Value JsonReader::otherValue() {
    switch (kindAt(text_[pos_])) {
        case Kind::Null:
            literal("null");
            return Value();
        case Kind::Boolean:
            if (text_[pos_] == 't') {
                literal("true");
                return Value(true);
            }
            literal("false");
            return Value(false);
        case Kind::String:
            return Value(readString());
        case Kind::Number: {
            const Number number = readNumber();
            switch (number.kind) {
                case Number::Kind::Unsigned:
                    return Value(number.unsignedValue);
                case Number::Kind::Integer:
                    return Value(number.integerValue);
                case Number::Kind::Decimal:
                    return Value(number.decimal);
            }
            return Value();
        }
        case Kind::Object:
        case Kind::Array:
            break;
    }
    return Value(json());
}

// The value is walked twice: rawValue checks it and finds its end, counting the levels around it
// towards the depth limit, and then the library builds it from that span. Syntax faults are met in
// the first pass, with offsets into the whole text.
Json JsonReader::json() {
    const std::string_view raw = rawValue();
    return framework::parseJson<Json>(raw.begin(), raw.end());
}

void JsonReader::skip() {
    // Iterative: a level of nesting costs one byte here (no heap up to 15 levels), no recursion.
    // The levels opened here count with those around the value.
    std::string open;
    // Tests the depth while pos_ is still on the bracket, so the error names it. depth_ itself is
    // not changed; open.size() stands for the levels added here.
    const auto enterSkipped = [&] {
        if (depth_ + open.size() >= framework::kJsonMaxDepth) failTooDeep(pos_);
        ++pos_;
    };
    do {
        switch (peek()) {
            case Kind::Null:
                literal("null");
                break;
            case Kind::Boolean:
                literal(text_[pos_] == 't' ? "true" : "false");
                break;
            case Kind::String:
                skipString();
                break;
            case Kind::Number:
                readNumber();
                break;
            case Kind::Object:
                enterSkipped();
                // An empty container is never pushed; `break` lets it count as a value that has
                // ended.
                if (next() == '}') {
                    ++pos_;
                    break;
                }
                open.push_back('}');
                if (next() != '"') fail("a key expected");
                skipString();
                expect(':');
                continue;
            case Kind::Array:
                enterSkipped();
                if (next() == ']') {
                    ++pos_;
                    break;
                }
                open.push_back(']');
                continue;
        }
        // A value ended: close what it ends, then move to the next entry.
        while (!open.empty()) {
            // In [1,{"a":2}] the comma after 1 leads to the next element; after 2, more() takes
            // the brace and its level is popped, then it takes the bracket and pops that, and with
            // `open` empty the outer loop ends.
            if (!more(open.back())) {
                open.pop_back();
                continue;
            }
            // After a comma an object needs a key before its value, so {"a":1,} fails here, while
            // in [1,] the bracket fails in the next peek().
            if (open.back() == '}') {
                if (next() != '"') fail("a key expected");
                skipString();
                expect(':');
            }
            break;
        }
    } while (!open.empty());
}

// Whitespace is passed before `start` is taken and skip stops right after the value, so the view
// has none around it. It points into the input, not into scratch_.
std::string_view JsonReader::rawValue() {
    skipSpace();
    const std::size_t start = pos_;
    skip();
    return text_.substr(start, pos_ - start);
}

void JsonReader::finish() {
    skipSpace();
    if (pos_ != text_.size()) fail("text after the value");
}

}  // namespace ocpp
