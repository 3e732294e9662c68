// The service list: two predefined value-added services and six slots of the host's own.

#include <cstring>

#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

constexpr size_t kFirstCustom = 2;

// Up to 64 characters; a terminating zero only when shorter.
void copyText(char (&out)[64], const char* text) {
  const size_t n = strnlen(text, sizeof(out));
  std::memcpy(out, text, n);
  if (n < sizeof(out)) out[n] = 0;
}

VQRXProtocolEVSE::Parameter textParameter(const char* name, const char* text) {
  VQRXProtocolEVSE::Parameter p;
  p.name = name;
  p.type = 5;
  copyText(p.value.text, text);
  return p;
}
VQRXProtocolEVSE::Parameter intParameter(const char* name, int32_t v) {
  VQRXProtocolEVSE::Parameter p;
  p.name = name;
  p.type = 1;
  p.value.i = v;
  return p;
}

}  // namespace

void VQRXProtocolEVSE::WriteDefaultServiceList(std::vector<Service>& list) const {
  list.assign(8, Service{});
  Service& internet = list[0];
  internet.id = 3;
  internet.name = "InternetAccess";
  internet.category = 1;
  const std::pair<const char*, int32_t> ports[] = {{"ftp", 20}, {"ftp", 21}, {"http", 80}, {"https", 443}};
  for (uint16_t i = 0; i < 4; ++i) {
    ParameterSet set;
    set.id = static_cast<uint16_t>(i + 1);
    set.parameters = {textParameter("Protocol", ports[i].first), intParameter("Port", ports[i].second)};
    internet.parameterSets.push_back(std::move(set));
  }
  Service& certificate = list[1];
  certificate.id = 2;
  certificate.name = "Certificate";
  certificate.category = 2;
  certificate.freeService = true;
  certificate.offered = true;
  const char* kinds[] = {"Installation", "Update"};
  for (uint16_t i = 0; i < 2; ++i) {
    ParameterSet set;
    set.id = static_cast<uint16_t>(i + 1);
    set.enabled = true;
    set.parameters = {textParameter("Service", kinds[i])};
    certificate.parameterSets.push_back(std::move(set));
  }
  for (size_t slot = kFirstCustom; slot < 8; ++slot) {
    Service& s = list[slot];
    s.id = static_cast<uint16_t>(slot + 3);
    s.category = 3;
    for (uint16_t i = 0; i < 5; ++i) {
      ParameterSet set;
      set.id = static_cast<uint16_t>(i + 1);
      set.parameters.assign(6, Parameter{});
      s.parameterSets.push_back(std::move(set));
    }
  }
}

void VQRXProtocolEVSE::ResetServiceList(std::vector<Service>& list) const {
  const bool internetOffered = !list.empty() && list[0].offered;
  WriteDefaultServiceList(list);
  list[0].offered = internetOffered;
}

bool VQRXProtocolEVSE::EnablePredefinedVAS(bool offered, bool free, uint8_t serviceId) {
  for (Service& s : serviceList) {
    if (s.id != serviceId) continue;
    s.offered = offered;
    s.freeService = free;
    return true;
  }
  return false;
}

bool VQRXProtocolEVSE::EnablePredefinedParamSet(bool enabled, uint8_t serviceId, uint8_t parameterSetId) {
  for (Service& s : serviceList) {
    if (s.id != serviceId) continue;
    for (ParameterSet& set : s.parameterSets) {
      if (set.id != parameterSetId) continue;
      set.enabled = enabled;
      return true;
    }
    return false;
  }
  return false;
}

VQRXProtocolEVSE::Service* VQRXProtocolEVSE::GetServiceListService(uint16_t serviceId, bool allocate) {
  for (size_t i = kFirstCustom; i < serviceList.size(); ++i)
    if (serviceList[i].id == serviceId) return &serviceList[i];
  if (!allocate) return nullptr;
  for (size_t i = kFirstCustom; i < serviceList.size(); ++i) {
    Service& s = serviceList[i];
    if (s.offered) continue;
    s.id = serviceId;
    for (uint16_t k = 0; k < s.parameterSets.size(); ++k) {
      s.parameterSets[k].id = k;
      s.parameterSets[k].enabled = false;
      for (Parameter& p : s.parameterSets[k].parameters) p = Parameter{};
    }
    return &s;
  }
  return nullptr;
}

bool VQRXProtocolEVSE::SetServiceListService(uint16_t serviceId, bool offered, bool free, const std::string& name,
                                             const std::string& scope) {
  if (serviceId <= 4) return false;
  Service* s = GetServiceListService(serviceId, true);
  if (!s) return false;
  s->offered = offered;
  s->freeService = free;
  s->name = name;
  s->scope = scope;
  s->category = 3;
  return true;
}

VQRXProtocolEVSE::ParameterSet* VQRXProtocolEVSE::GetServiceListParamSet(uint16_t serviceId, uint16_t parameterSetId,
                                                                         bool allocate) {
  if (serviceId <= 4) return nullptr;
  Service* s = GetServiceListService(serviceId, false);
  if (!s) return nullptr;
  for (ParameterSet& set : s->parameterSets)
    if (set.id == parameterSetId) return &set;
  if (!allocate) return nullptr;
  for (ParameterSet& set : s->parameterSets) {
    if (set.enabled) continue;
    set.id = parameterSetId;
    for (Parameter& p : set.parameters) p = Parameter{};
    return &set;
  }
  return nullptr;
}

bool VQRXProtocolEVSE::SetServiceListParameterSet(uint16_t serviceId, uint16_t parameterSetId, bool enabled) {
  if (serviceId <= 4) return false;
  ParameterSet* set = GetServiceListParamSet(serviceId, parameterSetId, true);
  if (!set) return false;
  set->enabled = enabled;
  return true;
}

bool VQRXProtocolEVSE::ClearServiceListParameterSetParameters(uint16_t serviceId, uint16_t parameterSetId) {
  ParameterSet* set = GetServiceListParamSet(serviceId, parameterSetId, false);
  if (!set) return false;
  for (Parameter& p : set->parameters) p.name.clear();
  return true;
}

VQRXProtocolEVSE::Parameter* VQRXProtocolEVSE::GetServiceListParamSetParam(uint16_t serviceId, uint16_t parameterSetId,
                                                                          const std::string& name) {
  ParameterSet* set = GetServiceListParamSet(serviceId, parameterSetId, false);
  if (!set) return nullptr;
  for (Parameter& p : set->parameters)
    if (!p.name.empty() && p.name == name) return &p;
  return nullptr;
}

VQRXProtocolEVSE::Parameter* VQRXProtocolEVSE::GetServiceListParamSetFirstFreeParam(uint16_t serviceId,
                                                                                   uint16_t parameterSetId) {
  ParameterSet* set = GetServiceListParamSet(serviceId, parameterSetId, false);
  if (!set) return nullptr;
  for (Parameter& p : set->parameters)
    if (p.name.empty()) return &p;
  return nullptr;
}

bool VQRXProtocolEVSE::SetServiceListParameterSetParameter(uint16_t serviceId, uint16_t parameterSetId,
                                                           const std::string& name, bool set, const std::string& type,
                                                           double value, const char* text) {
  if (serviceId <= 4 || name.size() > 8) return false;
  Parameter* p = GetServiceListParamSetParam(serviceId, parameterSetId, name);
  if (!p) p = GetServiceListParamSetFirstFreeParam(serviceId, parameterSetId);
  if (!p) return false;
  if (!set) {
    p->name.clear();
    return true;
  }
  Parameter updated;
  updated.name = name;
  auto toInt = [&](double lo, double hi) {
    if (value != value) return 0.0;
    return value < lo ? lo : value > hi ? hi : value;
  };
  if (type == "boolValue") {
    updated.type = 0;
    updated.value.b = value != 0;
  } else if (type == "intValue") {
    updated.type = 1;
    updated.value.i = static_cast<int32_t>(toInt(-2147483648.0, 2147483647.0));
  } else if (type == "shortValue") {
    updated.type = 2;
    updated.value.s = static_cast<int16_t>(toInt(-32768, 32767));
  } else if (type == "byteValue") {
    updated.type = 3;
    updated.value.c = static_cast<int8_t>(toInt(-128, 127));
  } else if (type == "physicalValue") {
    updated.type = 4;
    updated.value.d = value;
  } else if (type == "stringValue") {
    updated.type = 5;
    // The value area holds 64 bytes: a longer text is cut there.
    if (text) copyText(updated.value.text, text);
  } else {
    return false;
  }
  *p = updated;
  return true;
}
