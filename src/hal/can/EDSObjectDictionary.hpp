#pragma once
// A CANopen object dictionary read from an electronic data sheet (EDS, the INI form of CiA 306):
// every variable with its index, sub-index, parameter name, data type, access type and default
// value, looked up by name.
//
//   hal::EDSObjectDictionary od("data/StatusLightBoardControl.eds");
//   const auto& version = od.getCOBbyName("Manufacturer software version");   // 0x100A, sub 0
//   const auto& vendor = od.getCOBbyName("Identity object", "Vendor-ID");       // 0x1018, sub 1
//
// Read: object sections "[1018]" (VAR, ARRAY, RECORD, DOMAIN) and sub-object sections
// "[1018sub1]", keys and section names without regard to case, ';' comment lines, numbers in
// decimal, hexadecimal ("0x") or octal (leading 0). Refused with EdsError (file and line named):
// lines outside a section or without '=', an object or sub-object without ParameterName or
// with a bad number, a sub-object of an object that is no array or record, a variable without
// DataType, compact sub-objects (CompactSubObj), an object listed in [MandatoryObjects],
// [OptionalObjects] or [ManufacturerObjects] without its section.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hal {

class EdsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CiA 301 basic data types (the DataType values of an EDS).
namespace canopen_type {
inline constexpr std::uint16_t BOOLEAN = 0x0001;
inline constexpr std::uint16_t INTEGER8 = 0x0002;
inline constexpr std::uint16_t INTEGER16 = 0x0003;
inline constexpr std::uint16_t INTEGER32 = 0x0004;
inline constexpr std::uint16_t UNSIGNED8 = 0x0005;
inline constexpr std::uint16_t UNSIGNED16 = 0x0006;
inline constexpr std::uint16_t UNSIGNED32 = 0x0007;
inline constexpr std::uint16_t REAL32 = 0x0008;
inline constexpr std::uint16_t VISIBLE_STRING = 0x0009;
inline constexpr std::uint16_t OCTET_STRING = 0x000A;
inline constexpr std::uint16_t UNICODE_STRING = 0x000B;
inline constexpr std::uint16_t DOMAIN = 0x000F;
inline constexpr std::uint16_t INTEGER24 = 0x0010;
inline constexpr std::uint16_t REAL64 = 0x0011;
inline constexpr std::uint16_t INTEGER40 = 0x0012;
inline constexpr std::uint16_t INTEGER48 = 0x0013;
inline constexpr std::uint16_t INTEGER56 = 0x0014;
inline constexpr std::uint16_t INTEGER64 = 0x0015;
inline constexpr std::uint16_t UNSIGNED24 = 0x0016;
inline constexpr std::uint16_t UNSIGNED40 = 0x0018;
inline constexpr std::uint16_t UNSIGNED48 = 0x0019;
inline constexpr std::uint16_t UNSIGNED56 = 0x001A;
inline constexpr std::uint16_t UNSIGNED64 = 0x001B;

// Bytes of a fixed-size type; 0 for strings, domains and unknown types.
std::size_t size(std::uint16_t dataType);
// True for the signed integer types.
bool isSigned(std::uint16_t dataType);
// True for the integer and boolean types (the ones an integer value is written to).
bool isInteger(std::uint16_t dataType);
}  // namespace canopen_type

// One entry of the dictionary: a variable object (sub-index 0) or a sub-object.
struct ODVariable {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    // ParameterName of the entry and, for a sub-object, of its object (empty for a variable).
    std::string name;
    std::string objectName;
    std::uint16_t dataType = 0;
    // "ro", "wo", "rw", "rwr", "rww" or "const" (lower case).
    std::string accessType = "rw";
    // As the file writes it ("0x10", "$NODEID+0x180", a text); empty when absent.
    std::string defaultValue;

    bool readable() const { return accessType != "wo"; }
    bool writable() const { return accessType == "rw" || accessType == "wo" || accessType == "rww" || accessType == "rwr"; }
    // Bytes of the value for fixed-size types, 0 otherwise.
    std::size_t size() const { return canopen_type::size(dataType); }
};

class EDSObjectDictionary {
public:
    // Reads the file; throws EdsError when it cannot be read or is malformed.
    explicit EDSObjectDictionary(const std::string& path);
    // From the file's text; `origin` names it in errors.
    static EDSObjectDictionary fromText(std::string_view text, const std::string& origin = "EDS text");

    // A variable object by its name (sub-index 0). Throws EdsError when no variable or more
    // than one carries the name.
    const ODVariable& getCOBbyName(std::string_view name) const;
    // A sub-object by the names of its object and itself. Throws EdsError when none or more
    // than one matches.
    const ODVariable& getCOBbyName(std::string_view objectName, std::string_view subName) const;
    // An entry by index and sub-index; none when the dictionary lacks it.
    const ODVariable* find(std::uint16_t index, std::uint8_t subindex) const;
    // Every entry, ordered by index and sub-index.
    std::vector<const ODVariable*> entries() const;
    // Values of [FileInfo] and [DeviceInfo] ("ProductName", "VendorNumber", ...), keys as written.
    std::optional<std::string> info(std::string_view section, std::string_view key) const;

    // The integer a default value (or any EDS number) stands for, "$NODEID" replaced by
    // `nodeId`: "0x180", "384", "$NODEID+0x180", "0x180+$NODEID". None for other texts.
    static std::optional<std::int64_t> integerValue(std::string_view text, std::uint8_t nodeId = 0);

private:
    EDSObjectDictionary() = default;
    void parse(std::string_view text, const std::string& origin);

    std::map<std::pair<std::uint16_t, std::uint8_t>, ODVariable> entries_;
    // Objects by index: name and object type.
    std::map<std::uint16_t, std::pair<std::string, std::uint8_t>> objects_;
    std::map<std::string, std::map<std::string, std::string>> info_;
};

}  // namespace hal
