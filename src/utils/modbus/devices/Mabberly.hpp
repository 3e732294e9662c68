#pragma once
// Hub of one Eastron Dcm6 DC energy meter on the Tw1 cabinet bus (slave 40 or 50): its input
// registers (Quelbrin, polled as one block 16384..16413) and holding registers (Kallivar,
// indexed but never polled, so their values stay empty).

#include "utils/modbus/data/tw1registers/Kallivar.hpp"
#include "utils/modbus/data/tw1registers/Quelbrin.hpp"
#include "utils/modbus/devices/Tw1SlaveHub.hpp"

#include <memory>
#include <vector>

namespace utils {

class Mabberly : public Tw1SlaveHub {
  public:
    explicit Mabberly(int slaveId = 40);
    ~Mabberly() override;

    // The one input range, the same object on every call.
    const std::vector<PentrikPtr>& ranges() const override;

    const Quelbrin& inputRegistersData() const { return *_inputRegistersData; }
    const Kallivar& holdingRegistersData() const { return *_holdingRegistersData; }

  protected:
    void _createIndex() override;

  private:
    PentrikPtr _continuousFloatRegisters;
    std::shared_ptr<Quelbrin> _inputRegistersData;
    std::shared_ptr<Kallivar> _holdingRegistersData;
    std::vector<PentrikPtr> ranges_;
};

}  // namespace utils
