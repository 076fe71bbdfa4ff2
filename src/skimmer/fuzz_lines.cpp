// Any bytes as a banner or settings reply: no crash, no read out of bounds,
// and a consistent answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skimmer/lines.hpp"

using namespace tallywick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto [id, ok] = skimmer::parseBanner(line);
  if (ok) {
    if (id.signIn != line) __builtin_trap();
    (void)id.Name();
  } else if (!id.signIn.empty()) {
    __builtin_trap();
  }
  auto [s, err] = skimmer::parseSett(line);
  if (err && !s.spans.empty()) __builtin_trap();
  if (!err && s.spans.size() > size) __builtin_trap();
  return 0;
}
