// Any bytes as one cluster line: Parse must answer without crashing or
// reading outside the line, and give the empty spot with every error but one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spot/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto [s, err] = tallywick::spot::Parse(line);
  if (err && !tallywick::base::Is(err, tallywick::spot::ErrModeFirst) && !(s == tallywick::spot::Spot{})) std::abort();
  if (!err && s.call.size() < 2) std::abort();
  return 0;
}
