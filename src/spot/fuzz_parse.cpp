// Any bytes as one cluster line: Parse must answer without crashing or
// reading outside the line, give the empty spot with every error but one,
// and give on its fast path exactly what the path every processor takes gives.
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
  auto [base, baseErr] = tallywick::spot::parseBaseline(line);
  if (!(base == s) || baseErr.Text() != err.Text()) std::abort();
  return 0;
}
