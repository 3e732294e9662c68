/*
 * Reads DBC descriptions of CAN messages and converts between payload bytes and physical signal
 * values. Text passes from the Lexer, which yields tokens, to the Parser, which checks each
 * message and signal and precomputes the shift and mask used for decoding; CanDatabase then
 * indexes the result by name and identifier. Encoding goes from physical value to raw integer to
 * single bits, decoding from a 64-bit word back to physical values. Later steps rely on limits the
 * parser enforces, such as 8 data bytes and signals that lie inside their message. getFilterMask()
 * derives from the same layout which payload bits count as a change.
 */
#include "hal/can/CanDatabase.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace hal {

namespace {

// ---- tokens

struct Token {
    // The default is End, so a Token left untouched at the end of the text already marks the end.
    enum Kind { Word, Number, String, Punct, End } kind = End;
    std::string text;
    int line = 0;
};

// Cuts the text into tokens on demand and counts lines for error messages. It does not copy the
// text, which must outlive it.
class Lexer {
public:
    Lexer(std::string_view text, std::string_view source) : text_(text), source_(source) {}

    Token next() {
        skipSpace();
        Token t;
        t.line = line_;
        // Repeated calls at the end keep returning End, so the parser may look ahead without a
        // check.
        if (pos_ >= text_.size()) return t;
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            t.kind = Token::String;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                // A backslash makes the next character literal, so \" does not close the string;
                // the backslash itself is dropped.
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
                // Strings may run over several lines. The token keeps the line of its opening
                // quote, which an "unterminated string" error then names.
                if (text_[pos_] == '\n') ++line_;
                t.text += text_[pos_++];
            }
            if (pos_ >= text_.size()) fail(t.line, "unterminated string");
            ++pos_;
            return t;
        }
        if (isWordStart(c)) {
            t.kind = Token::Word;
            while (pos_ < text_.size() && isWordChar(text_[pos_])) t.text += text_[pos_++];
            return t;
        }
        // A sign or dot starts a number only when a digit or dot follows: "-5" is one number,
        // while the "-" in "- (" becomes punctuation.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) || text_[pos_ + 1] == '.'))) {
            t.kind = Token::Number;
            t.text += text_[pos_++];
            while (pos_ < text_.size()) {
                const char d = text_[pos_];
                // A sign inside a number is taken only after e or E, so "1e-5" is one token and
                // "1+" ends after the 1. Other letters are accepted here, and a text such as
                // "12ab" is refused later by number() or real().
                const bool exponentSign = (d == '-' || d == '+') &&
                                          (t.text.back() == 'e' || t.text.back() == 'E');
                if (std::isalnum(static_cast<unsigned char>(d)) || d == '.' || exponentSign)
                    t.text += text_[pos_++];
                else
                    break;
            }
            return t;
        }
        t.kind = Token::Punct;
        t.text = std::string(1, c);
        ++pos_;
        return t;
    }

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw CanDatabaseError(std::string(source_) + ":" + std::to_string(line) + ": " + what);
    }

private:
    // The cast is needed because the character functions are undefined for negative char values,
    // which bytes above 127 can be.
    static bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    // Also skips "//" comments up to the line end. The newline is left for the next round, which
    // counts it.
    void skipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    std::string_view text_;
    std::string_view source_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

// Serves two purposes: these words end lists of names such as nodes and receivers, and run() skips
// the statements of those it does not handle itself.
const std::set<std::string, std::less<>> kKeywords = {
    "VERSION", "NS_", "BS_", "BU_", "BO_", "SG_", "CM_", "BA_DEF_", "BA_", "VAL_", "BA_DEF_DEF_",
    "VAL_TABLE_", "SIG_VALTYPE_", "BO_TX_BU_", "EV_", "ENVVAR_DATA_", "SGTYPE_", "SIG_GROUP_",
    "SIG_TYPE_REF_", "BA_DEF_REL_", "BA_REL_", "BA_DEF_DEF_REL_", "SG_MUL_VAL_", "BU_SG_REL_",
    "BU_EV_REL_", "BU_BO_REL_", "CAT_DEF_", "CAT_", "FILTER", "SGTYPE_VAL_", "SIG_TYPE_REF_",
    "ENVVAR_DATA_", "NS_DESC_"};

// Recursive-descent parser with one token of look-ahead. `tok_` is the next unread token, and each
// branch of run() leaves it on the first token after its statement.
class Parser {
public:
    Parser(std::string_view text, std::string_view source) : lex_(text, source) { advance(); }

    std::vector<CanMessage> run() {
        while (tok_.kind != Token::End) {
            if (tok_.kind != Token::Word) lex_.fail(tok_.line, "unexpected '" + tok_.text + "'");
            const std::string kw = tok_.text;
            if (kw == "VERSION") {
                advance();
                expect(Token::String, "version text");
            } else if (kw == "NS_") {
                advance();
                expectPunct(":");
                // The list of new symbols ends where the bit timing section starts.
                while (tok_.kind == Token::Word && tok_.text != "BS_") advance();
            } else if (kw == "BS_") {
                advance();
                expectPunct(":");
                // Optional "baudrate : btr1 , btr2" on the same statement.
                while (tok_.kind == Token::Number || isPunct(":") || isPunct(",")) advance();
            } else if (kw == "BU_") {
                advance();
                expectPunct(":");
                while (tok_.kind == Token::Word && !kKeywords.contains(tok_.text)) advance();
            } else if (kw == "BO_") {
                parseMessage();
            } else if (kw == "SG_") {
                // A signal belongs to the message parsed last, so parseMessage() must have added
                // one already.
                if (messages_.empty()) lex_.fail(tok_.line, "signal outside a message");
                parseSignal(messages_.back());
            } else if (kw == "SIG_VALTYPE_") {
                const int line = tok_.line;
                advance();
                const auto id = number<std::uint32_t>("message id");
                const auto sig = word("signal name");
                expectPunct(":");
                const auto type = number<unsigned>("value type");
                // Type 0 is an integer; the others are floating-point formats, whose bits
                // rawValue() would read as integers.
                if (type != 0)
                    lex_.fail(line, "floating-point signal " + sig + " of message " +
                                        std::to_string(id) + " is not supported");
                expectPunct(";");
            } else if (kw == "SG_MUL_VAL_") {
                lex_.fail(tok_.line, "extended multiplexing is not supported");
            } else if (kKeywords.contains(kw)) {
                // Known but unused, for example comments and attributes.
                skipStatement();
            } else {
                lex_.fail(tok_.line, "unknown keyword " + kw);
            }
        }
        // Moves the result out, so run() works once per Parser.
        return std::move(messages_);
    }

private:
    void advance() { tok_ = lex_.next(); }
    bool isPunct(std::string_view p) const { return tok_.kind == Token::Punct && tok_.text == p; }
    void expectPunct(std::string_view p) {
        if (!isPunct(p)) lex_.fail(tok_.line, "expected '" + std::string(p) + "', found '" + tok_.text + "'");
        advance();
    }
    std::string expect(Token::Kind kind, std::string_view what) {
        if (tok_.kind != kind) lex_.fail(tok_.line, "expected " + std::string(what) + ", found '" + tok_.text + "'");
        std::string t = tok_.text;
        advance();
        return t;
    }
    std::string word(std::string_view what) { return expect(Token::Word, what); }
    template <class T>
    T number(std::string_view what) {
        // Taken before expect(), which moves on to the next token and perhaps the next line.
        const int line = tok_.line;
        const std::string t = expect(Token::Number, what);
        T value{};
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        // The whole token must be used up: for an unsigned type "12.5" and "-3" are both refused,
        // as is a value too large for the type.
        if (ec != std::errc{} || p != t.data() + t.size()) lex_.fail(line, "bad " + std::string(what) + " '" + t + "'");
        return value;
    }
    double real(std::string_view what) {
        const int line = tok_.line;
        std::string t = expect(Token::Number, what);
        // std::from_chars does not accept a leading plus sign.
        if (!t.empty() && t.front() == '+') t.erase(0, 1);
        double value = 0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec != std::errc{} || p != t.data() + t.size() || !std::isfinite(value))
            lex_.fail(line, "bad " + std::string(what) + " '" + t + "'");
        return value;
    }
    void skipStatement() {
        const int line = tok_.line;
        advance();
        // A semicolon inside quotes is part of a String token and does not end the statement.
        while (!isPunct(";")) {
            if (tok_.kind == Token::End) lex_.fail(line, "statement without ';'");
            advance();
        }
        advance();
    }

    void parseMessage() {
        const int line = tok_.line;
        advance();
        CanMessage m;
        const auto rawId = number<std::uint32_t>("message id");
        // Bit 31 marks a 29-bit identifier: 2147483904 is 0x80000100, thus the extended identifier
        // 0x100.
        m.extended = (rawId & 0x80000000u) != 0;
        m.frameId = rawId & 0x7FFFFFFFu;
        if (m.extended ? m.frameId > CAN_EXTENDED_ID_MAX : m.frameId > CAN_STANDARD_ID_MAX)
            lex_.fail(line, "message id " + std::to_string(m.frameId) + " out of range");
        m.name = word("message name");
        expectPunct(":");
        m.dlc = number<unsigned>("message length");
        if (m.dlc > CAN_MAX_DATA) lex_.fail(line, "message " + m.name + " longer than 8 bytes");
        m.sender = word("sender");
        for (const auto& other : messages_) {
            if (other.name == m.name) lex_.fail(line, "duplicate message name " + m.name);
            // The kind of identifier is not compared, so an 11-bit and a 29-bit message cannot
            // share a number. CanDatabase depends on this, as its index uses the number alone.
            if (other.frameId == m.frameId)
                lex_.fail(line, "duplicate message id " + std::to_string(m.frameId));
        }
        messages_.push_back(std::move(m));
    }

    // Reads one signal, checks it against its message and the signals already there, and computes
    // the values that make decoding a shift and a mask.
    void parseSignal(CanMessage& m) {
        const int line = tok_.line;
        advance();
        CanSignal s;
        s.name = word("signal name");
        // A multiplexing mark stands between the name and the colon: "M" for the selector, "m"
        // with a number for a dependent signal.
        if (tok_.kind == Token::Word && (tok_.text == "M" || tok_.text.starts_with('m')))
            lex_.fail(line, "multiplexed signal " + s.name + " is not supported");
        expectPunct(":");
        s.startBit = number<unsigned>("start bit");
        expectPunct("|");
        s.length = number<unsigned>("signal length");
        expectPunct("@");
        // "1+" lexes as one number token, "0-" as the number 0 then... handle both forms.
        std::string order = expect(Token::Number, "byte order");
        std::string sign;
        if (order.size() == 2) {
            sign = order.substr(1);
            order.resize(1);
        } else {
            // In "1+ (" the order is the number 1 and the sign a punctuation token of its own.
            if (!isPunct("+") && !isPunct("-")) lex_.fail(line, "expected signedness of " + s.name);
            sign = tok_.text;
            advance();
        }
        if (order != "0" && order != "1") lex_.fail(line, "bad byte order of " + s.name);
        if (sign != "+" && sign != "-") lex_.fail(line, "bad signedness of " + s.name);
        s.byteOrder = order == "1" ? ByteOrder::Intel : ByteOrder::Motorola;
        s.isSigned = sign == "-";
        expectPunct("(");
        s.factor = real("factor");
        expectPunct(",");
        s.offset = real("offset");
        expectPunct(")");
        expectPunct("[");
        s.minimum = real("minimum");
        expectPunct("|");
        s.maximum = real("maximum");
        expectPunct("]");
        s.unit = expect(Token::String, "unit");
        // Receivers: names separated by commas.
        while (tok_.kind == Token::Word && !kKeywords.contains(tok_.text)) {
            advance();
            if (isPunct(",")) advance();
        }
        if (s.factor == 0.0) lex_.fail(line, "signal " + s.name + " has factor 0");
        if (s.length == 0 || s.length > 64) lex_.fail(line, "signal " + s.name + " has a bad length");
        if (s.startBit > 63) lex_.fail(line, "signal " + s.name + " starts outside the frame");
        // A factor such as 0.1 has no exact binary form, but its inverse 10 has, so conversions
        // can use the inverse. For 0.3 the inverse 3.33 is not whole and the factor itself is
        // used.
        const double inverse = 1.0 / s.factor;
        if (std::abs(s.factor) < 1.0 && std::abs(inverse - std::round(inverse)) < 1e-9 * std::abs(inverse))
            s.inverseFactor = std::round(inverse);
        // Every bit inside the frame, none shared with another signal.
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < s.length; ++i) {
            const unsigned pos = s.bitPosition(i);
            // Must precede the shift below: `dlc` is at most 8, so a position that passes is under
            // 64 and the shift is defined.
            if (pos >= m.dlc * 8) lex_.fail(line, "signal " + s.name + " lies outside message " + m.name);
            bits |= std::uint64_t{1} << pos;
        }
        for (const auto& other : m.signals) {
            if (other.name == s.name) lex_.fail(line, "duplicate signal " + s.name + " in " + m.name);
            // Bit sets make the overlap test independent of byte order.
            if (other.occupiedBits() & bits)
                lex_.fail(line, "signal " + s.name + " overlaps " + other.name + " in " + m.name);
        }
        // Shifting a 64-bit value by 64 is undefined, so the full length has its own case.
        s.mask = s.length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << s.length) - 1;
        if (s.byteOrder == ByteOrder::Intel) {
            s.shift = s.startBit;
        } else {
            // Index of the most significant bit in the big-endian bit stream of the frame.
            const unsigned msb = (s.startBit / 8) * 8 + (7 - s.startBit % 8);
            // Fits the word rawValue() builds for Motorola, with byte 0 at the top. Start bit 7
            // and length 16 give msb 0 and shift 48, which brings bytes 0 and 1 down to the low 16
            // bits.
            s.shift = 64 - msb - s.length;
        }
        // decode() writes the values into an array of fixed size, and this check keeps its index
        // in range.
        if (m.signals.size() >= DecodedSignals::MAX_SIGNALS)
            lex_.fail(line, "message " + m.name + " has too many signals");
        m.signals.push_back(std::move(s));
    }

    Lexer lex_;
    Token tok_;
    std::vector<CanMessage> messages_;
};

}  // namespace

// ---- signal

unsigned CanSignal::bitPosition(unsigned i) const {
    // `i` counts from the signal's least significant bit and must be below `length`. Positions
    // count 8 per byte, with bit 0 the lowest of its byte.
    if (byteOrder == ByteOrder::Intel) return startBit + i;
    // Motorola: the start bit is the most significant bit; walk towards the least significant.
    unsigned pos = startBit;
    // At the lowest bit of a byte the walk jumps to the top bit of the next one, 15 positions on.
    // With start bit 7 and length 12, bit 0 of the signal is 11 steps away: 7 down to 0, then 15
    // down to 12.
    for (unsigned k = 0; k < length - 1 - i; ++k) {
        if (pos % 8 == 0)
            pos += 15;
        else
            --pos;
    }
    return pos;
}

std::uint64_t CanSignal::occupiedBits() const {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned pos = bitPosition(i);
        if (pos < 64) bits |= std::uint64_t{1} << pos;
    }
    return bits;
}

std::int64_t CanSignal::rawValue(std::span<const std::uint8_t> data) const {
    std::uint64_t word = 0;
    // Missing bytes of a short frame read as zero, and bytes after the eighth are ignored.
    const std::size_t n = std::min<std::size_t>(data.size(), 8);
    if (byteOrder == ByteOrder::Intel) {
        for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{data[i]} << (8 * i);
    } else {
        // Byte 0 goes to the top, so a Motorola signal is contiguous in the word: 12 34 with start
        // bit 7 and length 16 ends as 0x1234 after the shift.
        for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{data[i]} << (56 - 8 * i);
    }
    std::uint64_t raw = (word >> shift) & mask;
    // Extends the sign: 0xFF in 8 bits has its top bit set and becomes -1. At 64 bits nothing is
    // left to fill, and the shift would be undefined.
    if (isSigned && length < 64 && (raw >> (length - 1)) & 1u) raw |= ~std::uint64_t{0} << length;
    return static_cast<std::int64_t>(raw);
}

// Writes bit by bit and leaves the bits of other signals alone. A negative value is stored as the
// low `length` bits of its two's complement; bits that fall outside `data` are dropped.
void CanSignal::writeRaw(std::int64_t raw, std::span<std::uint8_t> data) const {
    const auto bits = static_cast<std::uint64_t>(raw);
    for (unsigned i = 0; i < length; ++i) {
        const unsigned pos = bitPosition(i);
        const unsigned byte = pos / 8;
        if (byte >= data.size()) continue;
        const auto mask = static_cast<std::uint8_t>(1u << (pos % 8));
        if ((bits >> i) & 1u)
            data[byte] |= mask;
        else
            data[byte] &= static_cast<std::uint8_t>(~mask);
    }
}

double CanSignal::rawToPhysical(std::int64_t raw) const {
    // An unsigned 64-bit value above the int64_t range arrives as a negative number; the cast to
    // uint64_t restores it.
    const double r = isSigned ? static_cast<double>(raw)
                              : static_cast<double>(static_cast<std::uint64_t>(raw) &
                                                    (length == 64 ? ~std::uint64_t{0}
                                                                  : (std::uint64_t{1} << length) - 1));
    // Dividing by a whole number is more exact than multiplying by a rounded factor: 3 / 10 gives
    // 0.3, but 3 * 0.1 gives 0.30000000000000004.
    if (inverseFactor != 0.0) return r / inverseFactor + offset;
    return r * factor + offset;
}

std::int64_t CanSignal::physicalToRaw(double value) const {
    if (!std::isfinite(value))
        throw CanEncodeError("signal " + name + ": value is not a finite number");
    // Limits of 0 and 0 mean that none are given. Otherwise the tolerance grows with the limits,
    // for example 1e-6 for a maximum of 1000, so that rounding noise at a limit is accepted.
    if (!(minimum == 0.0 && maximum == 0.0)) {
        const double tolerance = 1e-9 * std::max({1.0, std::abs(minimum), std::abs(maximum)});
        if (value < minimum - tolerance || value > maximum + tolerance) {
            std::ostringstream out;
            out << "signal " << name << ": " << value << " outside [" << minimum << ", " << maximum << "]";
            throw CanEncodeError(out.str());
        }
    }
    double x = inverseFactor != 0.0 ? (value - offset) * inverseFactor : (value - offset) / factor;
    // Binary noise of a decimal input (4003.4999999999995 for 400.35 / 0.1) is not a real
    // fraction: judge halfway cases on the decimal meaning.
    if (std::abs(x) < 1e9) x = std::round(x * 1e6) / 1e6;
    // In the default rounding mode halves go to the even neighbour: 4003.5 becomes 4004 and 4002.5
    // becomes 4002.
    const double r = std::nearbyint(x);
    const double lo = isSigned ? -std::ldexp(1.0, static_cast<int>(length) - 1) : 0.0;
    const double hi = isSigned ? std::ldexp(1.0, static_cast<int>(length) - 1) - 1.0
                               : std::ldexp(1.0, static_cast<int>(length)) - 1.0;
    // The raw range is checked apart from the limits, which may be absent or wider than the field.
    // With 8 bits it is -128 to 127 signed and 0 to 255 unsigned. Without this test the upper bits
    // would be lost silently in writeRaw().
    if (r < lo || r > hi) {
        std::ostringstream out;
        out << "signal " << name << ": " << value << " does not fit in " << length << " bits";
        throw CanEncodeError(out.str());
    }
    // Such a value can exceed int64_t, so it goes through uint64_t and keeps its bit pattern.
    if (!isSigned && length == 64) return static_cast<std::int64_t>(static_cast<std::uint64_t>(r));
    return static_cast<std::int64_t>(r);
}

// ---- decoded values

double DecodedSignals::at(std::string_view name) const {
    const auto i = message_->signalIndex(name);
    if (i < 0) throw std::out_of_range("message " + message_->name + " has no signal " + std::string(name));
    return values_[static_cast<std::size_t>(i)];
}

bool DecodedSignals::contains(std::string_view name) const { return message_->signalIndex(name) >= 0; }

// ---- message

const CanSignal* CanMessage::signal(std::string_view signalName) const {
    const auto i = signalIndex(signalName);
    // Points into `signals`, so it is valid as long as that vector is not changed.
    return i < 0 ? nullptr : &signals[static_cast<std::size_t>(i)];
}

std::ptrdiff_t CanMessage::signalIndex(std::string_view signalName) const {
    for (std::size_t i = 0; i < signals.size(); ++i)
        if (signals[i].name == signalName) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

CanData CanMessage::encode(const SignalMap& values) const {
    CanData data;
    // All bytes start at zero, so a signal missing from `values` is sent as raw 0, which reads
    // back as its offset: with an offset of -40 it decodes to -40.
    data.resize(dlc);
    std::span<std::uint8_t> bytes(data.data(), dlc);
    for (const auto& [signalName, value] : values) {
        const auto* s = signal(signalName);
        // An unknown name is an error and not ignored, so a misspelt signal does not go out as
        // zero.
        if (!s) throw CanEncodeError("message " + name + " has no signal " + signalName);
        s->writeRaw(s->physicalToRaw(value), bytes);
    }
    return data;
}

DecodedSignals CanMessage::decode(std::span<const std::uint8_t> data) const {
    DecodedSignals out;
    // The result refers to this message for its names, so the message must outlive it and stay at
    // its address.
    out.message_ = this;
    out.count_ = signals.size();
    // Values are stored in the order of `signals`; at() relies on the same index.
    for (std::size_t i = 0; i < signals.size(); ++i)
        out.values_[i] = signals[i].rawToPhysical(signals[i].rawValue(data));
    return out;
}

// ---- database

CanDatabase CanDatabase::parse(std::string_view text, std::string_view sourceName) {
    CanDatabase db;
    db.messages_ = Parser(text, sourceName).run();
    // The indexes store positions, not pointers, so they still hold when the database is moved or
    // copied. The parser has refused duplicate names and identifiers, so every emplace() adds an
    // entry.
    for (std::size_t i = 0; i < db.messages_.size(); ++i) {
        db.byId_.emplace(db.messages_[i].frameId, i);
        db.byName_.emplace(db.messages_[i].name, i);
    }
    return db;
}

CanDatabase CanDatabase::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CanDatabaseError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    // The path serves as the source name and so appears in the parser's error messages.
    return parse(text.str(), path.string());
}

const CanMessage* CanDatabase::findByName(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : &messages_[it->second];
}

const CanMessage* CanDatabase::findByFrameId(std::uint32_t frameId) const {
    // The key is the bare identifier; one with bit 31 still set finds nothing.
    const auto it = byId_.find(frameId);
    return it == byId_.end() ? nullptr : &messages_[it->second];
}

const CanMessage& CanDatabase::messageByName(std::string_view name) const {
    const auto* m = findByName(name);
    if (!m) throw std::out_of_range("no CAN message " + std::string(name));
    return *m;
}

const CanMessage& CanDatabase::messageByFrameId(std::uint32_t frameId) const {
    const auto* m = findByFrameId(frameId);
    if (!m) {
        std::ostringstream out;
        out << "no CAN message with frame id 0x" << std::hex << frameId;
        throw std::out_of_range(out.str());
    }
    return *m;
}

// ---- filter mask

CanData getFilterMask(const CanMessage& message, const FilterSpecs& specs) {
    // Bits that belong to no signal stay zero, so changes in them do not count.
    CanData mask;
    mask.resize(message.dlc);
    for (const auto& s : message.signals) {
        unsigned ignored = 0;
        for (const auto& [unit, resolution] : specs) {
            if (unit != s.unit) continue;
            // Number of raw steps within the resolution. With factor 0.1 and resolution 1.0 that
            // is 10, whose log2 is 3.32, so the lowest 3 bits are ignored and a change shows from
            // bit 3, worth 0.8. Below 2 steps every bit counts.
            const double steps = resolution / std::abs(s.factor);
            if (steps >= 2.0) ignored = static_cast<unsigned>(std::floor(std::log2(steps)));
            // The first entry with the signal's unit decides.
            break;
        }
        // A 2-bit signal with 3 bits to ignore is limited to 1, so a coarse resolution cannot hide
        // a signal altogether.
        if (ignored >= s.length) ignored = s.length - 1;  // the top bit always counts
        for (unsigned i = ignored; i < s.length; ++i) {
            const unsigned pos = s.bitPosition(i);
            if (pos / 8 < mask.size()) mask[pos / 8] |= static_cast<std::uint8_t>(1u << (pos % 8));
        }
    }
    return mask;
}

}  // namespace hal
