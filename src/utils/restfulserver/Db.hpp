#pragma once
// What the auxiliary process's REST routes read besides the charge point controller: the
// backend (OCPP controller or local backend) and the configuration store.

#include <memory>

namespace domain {
class OcppControllerI;
}
namespace framework {
class ConfigBase;
}

namespace utils {

class Db {
  public:
    Db(std::shared_ptr<domain::OcppControllerI> backend, const framework::ConfigBase& config)
        : backend_(std::move(backend)), config_(config) {}

    domain::OcppControllerI& backend() const { return *backend_; }
    const framework::ConfigBase& config() const { return config_; }

  private:
    std::shared_ptr<domain::OcppControllerI> backend_;
    const framework::ConfigBase& config_;
};

}  // namespace utils
