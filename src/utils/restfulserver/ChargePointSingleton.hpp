#pragma once
// Holds the charge point controller for the REST routes (one per process: the auxiliary root
// makes it and hands it to the routes it builds).

#include <memory>
#include <stdexcept>

namespace domain {
class WebSystemI;
}

namespace utils {

class ChargePointSingleton {
  public:
    void instantiate(std::shared_ptr<domain::WebSystemI> cpc) { cpc_ = std::move(cpc); }
    bool instantiated() const { return cpc_ != nullptr; }
    // Throws std::logic_error before instantiate().
    domain::WebSystemI& cpc() const {
        if (!cpc_) throw std::logic_error("charge point controller not instantiated");
        return *cpc_;
    }

  private:
    std::shared_ptr<domain::WebSystemI> cpc_;
};

}  // namespace utils
