#pragma once
// A read-only view of a configuration tree that another process writes. It never changes files:
// an unreadable file at start gives the backup's tree or the defaults, and reload() keeps the
// current tree when the file cannot be read. Writes are refused with ConfigError.

#include "framework/config/ConfigBase.hpp"

#include <filesystem>
#include <memory>

namespace framework {

class ConfigReadOnly : public ConfigBase {
  public:
    // `path` empty: defaultPath(role). `schema` null: the built-in schema of the role.
    explicit ConfigReadOnly(Role role, std::filesystem::path path = {},
                            std::shared_ptr<const ConfigSchema> schema = nullptr);

    // Reads the file again (after the writer announced a save). A missing file gives the
    // defaults; an unreadable one leaves the tree as it was and returns false.
    bool reload();

    void setValue(std::string_view key, const Json& value) override;
    void setValueHashed(std::string_view key, std::string_view plainText) override;
    void setDefault(std::string_view key) override;

  private:
    [[noreturn]] void refuse(std::string_view key) const;
};

}  // namespace framework
