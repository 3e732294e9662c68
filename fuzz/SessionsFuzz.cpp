// The stored session file, read by the session store at start. A file that loads is written
// back as the store keeps it, and that file loads to the same text.

#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "domain/Sessions.hpp"
#include "framework/async/Loop.hpp"
#include "framework/process/Environment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static framework::Loop loop{framework::Loop::Mode::Virtual};
  framework::Environment environment;
  environment.reactor = &loop;
  const auto file = fuzz::scratchFolder() / "sessions.json";
  fuzz::writeFile(file, data, size);

  bool unreadable = false;
  const domain::SessionsOptions options{.file = file, .warn = [&](const std::string&) { unreadable = true; }};
  std::string written;
  std::size_t count = 0;
  {
    domain::Sessions sessions(environment, options);
    if (unreadable) return 0;
    count = sessions.size();
    FUZZ_CHECK(sessions.writeFileNow());
    written = fuzz::readFile(file);
  }
  domain::Sessions again(environment, options);
  FUZZ_CHECK(!unreadable);
  FUZZ_CHECK(again.size() == count);
  FUZZ_CHECK(again.writeFileNow());
  FUZZ_CHECK(fuzz::readFile(file) == written);
  return 0;
}
