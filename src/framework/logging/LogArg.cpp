/*
 * Turns a captured argument into text, appending to the caller's string. Plain kinds are formatted
 * from the stored value, while objects go through the render function chosen when the argument was
 * built. The renderers for JSON and exceptions live here and get the object back from an untyped
 * pointer.
 */
#include "framework/logging/LogArg.hpp"

#include "framework/util/ValueText.hpp"

#include <nlohmann/json.hpp>

namespace framework {

void LogArg::appendTextRepr(std::string_view text, std::string& out) { out += quotedText(text); }

void LogArg::renderJson(const void* value, std::string& out, bool repr) {
    // Converting copies the whole tree, with keys in the sorted order of the source's map.
    const nlohmann::ordered_json ordered = *static_cast<const nlohmann::json*>(value);
    out += repr ? reprText(ordered) : valueText(ordered);
}

void LogArg::renderOrderedJson(const void* value, std::string& out, bool repr) {
    const auto& json = *static_cast<const nlohmann::ordered_json*>(value);
    out += repr ? reprText(json) : valueText(json);
}

void LogArg::renderException(const void* value, std::string& out, bool repr) {
    // The cast is sound because assign() converts to std::exception* before the address becomes
    // void*; a derived object's own address could differ.
    const char* what = static_cast<const std::exception*>(value)->what();
    if (repr) {
        appendTextRepr(what, out);
    } else {
        out += what;
    }
}

void LogArg::appendStr(std::string& out) const {
    switch (kind_) {
        case Kind::Text:
            out += text_;
            return;
        case Kind::Bool:
            out += bool_ ? "True" : "False";
            return;
        case Kind::Int:
            out += intText(int_);
            return;
        case Kind::UInt:
            out += intText(uint_);
            return;
        case Kind::Float:
            out += floatText(float_);
            return;
        case Kind::None:
            out += kNoneText;
            return;
        case Kind::Object:
            render(out, false);
            return;
    }
}

void LogArg::appendRepr(std::string& out) const {
    switch (kind_) {
        case Kind::Text:
            appendTextRepr(text_, out);
            return;
        case Kind::Object:
            render(out, true);
            return;
        // Only texts and objects have a separate quoting form; True or 10.0 read the same in both.
        default:
            appendStr(out);
            return;
    }
}

}  // namespace framework
