#pragma once
// An entity wired to a recording environment and the modem stand-in: frames the stack sends go
// to the modem, which answers the host or puts them on the wire; the wire's frames go through
// the modem to the stack. Frames for the stack are queued and delivered after the call that
// produced them returns, as a host's event loop does. Time is MainFunction(100) ticks.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "sim/homeplug/ScriptedVehicle.hpp"
#include "sim/homeplug/SimPlcModem.hpp"
#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/VV2GTPEntity.hpp"
#include "vehiclestack/support/RecordingEnvironment.hpp"

namespace vstest {

using Frame = std::vector<uint8_t>;
using Mac = sim::ScriptedVehicle::Mac;
using RunId = sim::ScriptedVehicle::RunId;
using sim::ScriptedVehicle;

inline constexpr Mac kEvseMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline constexpr Mac kModem{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};

inline Mac vehicleMac(uint8_t n) { return {0x02, 0xEE, 0x00, 0x00, 0x00, n}; }
inline RunId runId(uint8_t n) { return {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, n}; }

struct SlacBench {
  RecordingEnvironment env;
  VV2GTPEntity entity{&env, 10, "fe80::1", EvseIdType{"DE*ABC*E1", "DE*ABC*E1"},
                      ByteString(kEvseMac.begin(), kEvseMac.end())};
  std::deque<Frame> toHost;
  std::vector<Frame> wire;  // what reached the power line
  sim::SimPlcModem modem{kEvseMac, [this](const Frame& f) { toHost.push_back(f); },
                         [this](const Frame& f) { wire.push_back(f); }};

  SlacBench() {
    env.onFrame = [this](const ByteString& f) { modem.fromHost(f.data(), f.size()); };
  }

  EVSEMMEHandler& slac() { return *entity.GetSlacHandler(); }

  void pump() {
    while (!toHost.empty()) {
      const Frame f = std::move(toHost.front());
      toHost.pop_front();
      entity.ReceiveEthernet(static_cast<uint32_t>(f.size()), f.data());
    }
  }
  // A frame from the wire, through the modem (which adds the profile of a sound).
  void fromVehicle(const Frame& f) {
    modem.fromWire(f.data(), f.size());
    pump();
  }
  // A frame straight to the stack, bypassing the modem.
  void direct(const Frame& f) { entity.ReceiveEthernet(static_cast<uint32_t>(f.size()), f.data()); pump(); }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      entity.MainFunction(100);
      pump();
    }
  }

  // Frames on the wire of one type (optionally to one destination), from index `from` on.
  std::vector<Frame> onWire(uint16_t type, const Mac* to = nullptr, size_t from = 0) const {
    std::vector<Frame> out;
    for (size_t i = from; i < wire.size(); ++i) {
      if (ScriptedVehicle::mmType(wire[i]) == type && (!to || ScriptedVehicle::destination(wire[i]) == *to))
        out.push_back(wire[i]);
    }
    return out;
  }
  size_t sentCount(uint16_t type) const {
    size_t n = 0;
    for (const auto& f : env.frames) n += ScriptedVehicle::mmType(f) == type;
    return n;
  }

  // Parameter exchange, start of sounding and `sounds` sounds (each with its profile).
  void sound(const ScriptedVehicle& v, int sounds = 10, uint8_t timeOut = 6) {
    fromVehicle(v.slacParmReq());
    fromVehicle(v.startAttenCharInd(10, timeOut));
    for (int i = sounds - 1; i >= 0; --i) fromVehicle(v.mnbcSound(static_cast<uint8_t>(i)));
  }
  // Through the attenuation report (two ticks bring the deferred report) and the response.
  void characterise(const ScriptedVehicle& v) {
    sound(v);
    tick(2);
    fromVehicle(v.attenCharRsp(kEvseMac));
  }
  void match(const ScriptedVehicle& v) {
    characterise(v);
    fromVehicle(v.slacMatchReq(kEvseMac, kEvseMac));
  }
};

}  // namespace vstest
