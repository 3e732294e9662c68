#pragma once
// The per-device web account settings, kept apart from the configuration tree: the stored
// password hashes of "vorn" and "debug", the salt of the service account and the device access
// code. A missing file or entry leaves the account without a value, so it admits nobody.
//
// File (JSON object): {"vorn": "pbkdf2_sha256$...", "debug": "pbkdf2_sha256$...",
//                      "serviceAccountSalt": "<32 hex digits>", "accessCode": "..."}

#include <filesystem>
#include <string>

namespace uiweb {

struct WebAccountSettings {
    std::string vornHash = {};
    std::string debugHash = {};
    // Raw salt bytes.
    std::string serviceAccountSalt = {};
    std::string accessCode = {};
};

struct WebAccountsFile {
    // Where the file lives on the device (resolved through Paths).
    static inline const std::string PATH = "/mnt/persistent-data/uiweb/accounts.json";
    // Reads PATH; a missing or unreadable file gives empty settings, a malformed one throws
    // std::runtime_error.
    static WebAccountSettings load();
    static WebAccountSettings load(const std::filesystem::path& file);
};

}  // namespace uiweb
