/*
 * Turns the function tables of the header into checked, callable members. At compile time the
 * tables are compared with the C interface and counted; at start they become rows, each pairing a
 * symbol name with a small function that stores the address in the right member. The constructor
 * opens the library and walks the rows: required functions, then optional ones, then callback
 * setters. A missing required function or setter ends construction with an exception, a missing
 * optional one leaves its member null.
 */
#include "vehiclelink/binding/VenvDLL.hpp"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "vehiclestack/capi/Pellinor.h"

namespace vehiclelink {

// Every row declared like the C interface matches its header exactly (QRXSetAttenuation has
// no export), and so does every callback type.
#define VENV_CHECK_EXPORT(name, result, args) \
  static_assert(std::is_same_v<decltype(&::name), result(*) args>, #name " differs from the C interface");
// decltype doesn't evaluate its operand, so these checks need the header but create no link
// dependency on the library. The optional check expands the exports list, since the full optional
// list names a function the header doesn't declare.
VENV_REQUIRED_FUNCTIONS(VENV_CHECK_EXPORT)
VENV_OPTIONAL_EXPORTS(VENV_CHECK_EXPORT)
#undef VENV_CHECK_EXPORT
#define VENV_CHECK_CALLBACK(name, result, args)                                          \
  static_assert(std::is_same_v<VenvDLL::venv_##name##_t, ::venv_##name##_t>,             \
                "venv_" #name " differs from the C interface");                          \
  static_assert(std::is_same_v<decltype(&::set_venv_##name), void (*)(InstancePtr, ::venv_##name##_t)>);
VENV_CALLBACK_TYPES(VENV_CHECK_CALLBACK)
#undef VENV_CHECK_CALLBACK

namespace {

// Each row becomes "+1", so a table of three rows would read 0 +1 +1 +1. Adding or removing a row
// stops the build until the number here is changed as well.
#define VENV_COUNT(...) +1
static_assert(0 VENV_REQUIRED_FUNCTIONS(VENV_COUNT) == 79);
static_assert(0 VENV_OPTIONAL_FUNCTIONS(VENV_COUNT) == 7);
static_assert(0 VENV_CALLBACK_TYPES(VENV_COUNT) == 42);
// Equal counts alone don't prove equal names; a setter row with an unknown name fails later, where
// its member is looked up.
static_assert(0 VENV_CALLBACK_SETTERS(VENV_COUNT) == 42);
#undef VENV_COUNT

// A data pointer from dlsym as the member's function-pointer type.
template <typename F>
void assign(F& member, void* symbol) {
  // The bytes are copied because C++ doesn't guarantee a cast from an object pointer to a function
  // pointer; that needs both to have the same size.
  static_assert(sizeof(F) == sizeof(void*));
  std::memcpy(&member, &symbol, sizeof member);
}

// Cuts a stringized argument list into its types: "(uint64_t, UInt8Ptr)" gives "uint64_t" and
// "UInt8Ptr", and "()" gives an empty list. It splits at every comma, so an argument type may not
// contain one itself.
std::vector<std::string> split(std::string_view args) {
  std::vector<std::string> out;
  if (args.size() >= 2 && args.front() == '(') args = args.substr(1, args.size() - 2);
  while (!args.empty()) {
    const size_t comma = args.find(',');
    std::string_view part = args.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and repeat the
    // last part forever.
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  return out;
}

// throw_with_nested captures the exception being handled, so the loader's text is first thrown and
// caught here to become the inner one.
[[noreturn]] void notFound(const std::string& symbol, const std::string& library, const char* loaderError) {
  try {
    throw std::runtime_error(loaderError ? loaderError : "undefined symbol " + symbol);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(symbol + " not found in " + library));
  }
}

}  // namespace

// The lambda captures nothing and so converts to the plain function pointer in the row; the macro
// writes the member's name into it.
#define VENV_ROW(name, result, args) {#name, #result, #args, [](VenvDLL& d, void* s) { assign(d.name, s); }},
const std::vector<FunctionDeclaration> REQUIRED_FUNCTIONS = {VENV_REQUIRED_FUNCTIONS(VENV_ROW)};
const std::vector<FunctionDeclaration> OPTIONAL_FUNCTIONS = {VENV_OPTIONAL_FUNCTIONS(VENV_ROW)};
#undef VENV_ROW

#define VENV_SETTER_ROW(name) \
  {"set_venv_" #name, "venv_" #name, [](VenvDLL& d, void* s) { assign(d.set_venv_##name, s); }},
const std::vector<CallbackSetter> CALLBACK_SETTERS = {VENV_CALLBACK_SETTERS(VENV_SETTER_ROW)};
#undef VENV_SETTER_ROW

// #args keeps the parentheses, which split() then strips.
#define VENV_TYPE_ROW(name, result, args) {"venv_" #name, TypeDescriptor{#result, split(#args)}},
const std::map<std::string, TypeDescriptor, std::less<>> CALLBACK_TYPES = {VENV_CALLBACK_TYPES(VENV_TYPE_ROW)};
#undef VENV_TYPE_ROW

VenvDLL::VenvDLL(const std::string& dllPath) {
  dll.name = dllPath;
  // RTLD_NOW resolves the library's own undefined functions at once, so a missing dependency fails
  // here and not in mid-session. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  dll.handle = dlopen(dllPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dll.handle) {
    const char* error = dlerror();
    throw std::runtime_error(error ? error : "cannot load " + dllPath);
  }
  _bind_functions(REQUIRED_FUNCTIONS);
  _bind_functions(OPTIONAL_FUNCTIONS, true);
  _bind_callback_setters();
}

const TypeDescriptor& VenvDLL::get_callback_type(std::string_view name) {
  const auto it = CALLBACK_TYPES.find(name);
  if (it == CALLBACK_TYPES.end()) throw std::out_of_range("no callback type " + std::string(name));
  return it->second;
}

void VenvDLL::_bind_functions(const std::vector<FunctionDeclaration>& functions, bool optional) {
  for (const FunctionDeclaration& row : functions) {
    // Drops any older loader error, so the text read after a failed dlsym belongs to this symbol.
    dlerror();
    void* symbol = dlsym(dll.handle, row.name);
    if (!symbol) {
      const char* error = dlerror();
      if (optional) continue;
      // Doesn't return, so bind below runs with a found symbol.
      notFound(row.name, dll.name, error);
    }
    row.bind(*this, symbol);
  }
}

// Setters have no optional form: one missing export makes the constructor throw.
void VenvDLL::_bind_callback_setters() {
  for (const CallbackSetter& row : CALLBACK_SETTERS) {
    dlerror();
    void* symbol = dlsym(dll.handle, row.setter);
    if (!symbol) notFound(row.setter, dll.name, dlerror());
    row.bind(*this, symbol);
  }
}

}  // namespace vehiclelink
