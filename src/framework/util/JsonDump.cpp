#include "framework/util/JsonDump.hpp"

#include "framework/util/Utf8.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace framework {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU16(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

class Writer {
  public:
    Writer(std::string& out, const JsonDumpOptions& options)
        : out_(out),
          options_(options),
          itemSeparator_(options.itemSeparator ? *options.itemSeparator
                                               : (options.indent ? "," : ", ")),
          keySeparator_(options.keySeparator ? *options.keySeparator : ": ") {}

    void write(const nlohmann::ordered_json& value, int level) {
        using Type = nlohmann::ordered_json::value_t;
        switch (value.type()) {
            case Type::null:
            case Type::discarded:
                out_ += "null";
                return;
            case Type::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return;
            case Type::number_integer:
                out_ += intText(value.get<std::int64_t>());
                return;
            case Type::number_unsigned:
                out_ += intText(value.get<std::uint64_t>());
                return;
            case Type::number_float:
                writeFloat(value.get<double>());
                return;
            case Type::string:
                writeString(value.get_ref<const std::string&>());
                return;
            case Type::array:
                writeArray(value, level);
                return;
            case Type::object:
                writeObject(value, level);
                return;
            case Type::binary:
                throw std::invalid_argument("jsonDump: binary values are not JSON serializable");
        }
    }

  private:
    void writeFloat(double x) {
        if (std::isfinite(x)) {
            out_ += floatNumberText(x).view();
            return;
        }
        if (!options_.allowNan)
            throw std::invalid_argument(
                "jsonDump: out of range float values are not JSON compliant");
        out_ += std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
    }

    void writeString(std::string_view text) {
        out_ += '"';
        std::size_t pos = 0;
        while (pos < text.size()) {
            const Utf8Char ch = decodeUtf8(text, pos);
            const char32_t cp = ch.codePoint;
            switch (cp) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                default:
                    if (cp < 0x20) {
                        appendU16(out_, cp);
                    } else if (!ch.valid) {
                        appendU16(out_, cp);  // lone surrogate of a broken byte
                    } else if (cp < 0x7F || (!options_.ensureAscii)) {
                        out_.append(text.substr(pos, ch.length));
                    } else if (cp <= 0xFFFF) {
                        appendU16(out_, cp);
                    } else {
                        const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
                        appendU16(out_, 0xD800 | (v >> 10));
                        appendU16(out_, 0xDC00 | (v & 0x3FF));
                    }
            }
            pos += ch.length;
        }
        out_ += '"';
    }

    void newline(int level) {
        if (!options_.indent) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(*options_.indent) * static_cast<std::size_t>(level),
                    ' ');
    }

    void writeArray(const nlohmann::ordered_json& value, int level) {
        if (value.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out_ += itemSeparator_;
            first = false;
            newline(level + 1);
            write(item, level + 1);
        }
        newline(level);
        out_ += ']';
    }

    void writeObject(const nlohmann::ordered_json& value, int level) {
        if (value.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        std::vector<std::pair<const std::string*, const nlohmann::ordered_json*>> items;
        items.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            items.emplace_back(&it.key(), &it.value());
        if (options_.sortKeys) {
            // std::string compares bytes as unsigned char: code point order for UTF-8
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        bool first = true;
        for (const auto& [key, item] : items) {
            if (!first) out_ += itemSeparator_;
            first = false;
            newline(level + 1);
            writeString(*key);
            out_ += keySeparator_;
            write(*item, level + 1);
        }
        newline(level);
        out_ += '}';
    }

    std::string& out_;
    const JsonDumpOptions& options_;
    const std::string itemSeparator_;
    const std::string keySeparator_;
};

}  // namespace

std::string jsonDump(const nlohmann::ordered_json& value, const JsonDumpOptions& options) {
    if (options.indent && *options.indent < 0)
        throw std::invalid_argument("jsonDump: indent must not be negative");
    std::string out;
    Writer(out, options).write(value, 0);
    return out;
}

}  // namespace framework
