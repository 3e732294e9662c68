/*
 * Takes each command frame as the complete relay state, applied on reception without a delay, and
 * counts the frames, repeated ones included.
 */
#include "sim/powermodules/SimPelkDCRelayBoard.hpp"

namespace sim {

SimPelkDCRelayBoard::SimPelkDCRelayBoard(hal::SimCanBus& bus) : channel_(bus.openChannel()) {
    channel_->addFilteredListener({.canId = domain::PelkDCRelays::COMMAND_ID},
                                  {.callback = [this](const hal::CANFrameData& frame) {
                                      ++commands_;
                                      // An empty frame opens all relays.
                                      relays_ = frame.data.size() > 0 ? frame.data[0] : 0;
                                  }});
}

SimPelkDCRelayBoard::~SimPelkDCRelayBoard() = default;

}  // namespace sim
