// Any two texts as calls: Base, Near and Misread must answer without
// crashing; IsCall must agree with the pattern, and Near's one-pass edit
// test with the full edit distance.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace calls = tallywick::calls;
  static const RE2 re{std::string(calls::CallRE)};
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cut = in.find('\0');
  std::string_view a = in.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);

  if (calls::IsCall(a) != RE2::FullMatch(a, re)) std::abort();
  std::string base = calls::Base(a);
  if (base.size() > a.size()) std::abort();

  std::string_view kind = calls::Near(a, b);
  if (a.size() <= 64 && b.size() <= 64 && kind == "edit" && calls::EditDistance(a, b) != 1) std::abort();
  if (a == b && !kind.empty()) std::abort();
  std::string m = calls::Misread(a, b);
  if (a == b && !m.empty()) std::abort();
  return 0;
}
