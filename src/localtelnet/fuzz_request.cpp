// Arbitrary bytes from a user through the input reader (with its telnet
// negotiation) and each line through sh/dx and the DX line format. Lines
// must come out the same however the bytes are split, hold only printable
// characters, and never pass 200 of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "localtelnet/request.hpp"
#include "localtelnet/text.hpp"

using namespace tallywick;
using namespace tallywick::localtelnet;

namespace {

struct Read {
  std::vector<std::string> lines;
  bool ended = false;
};

Read feed(std::string_view in, std::size_t chunk) {
  Request r;
  Read out;
  for (std::size_t i = 0; i < in.size() && !out.ended; i += chunk) {
    auto piece = in.substr(i, chunk);
    while (!piece.empty()) {
      std::size_t used = 0;
      auto got = r.Read(piece, used);
      if (used == 0 || used > piece.size()) std::abort();
      piece.remove_prefix(used);
      if (got == Request::Got::Line) out.lines.emplace_back(r.Text());
      if (got == Request::Got::End) {
        out.ended = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = data[0] % 16 + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto whole = feed(in, in.size() ? in.size() : 1);
  auto pieces = feed(in, chunk);
  if (whole.lines != pieces.lines || whole.ended != pieces.ended) std::abort();
  for (const auto& l : whole.lines) {
    if (l.empty() || l.size() > Request::kMaxLine || l.front() == ' ' || l.back() == ' ') std::abort();
    for (char c : l)
      if (c < 32 || c > 126) std::abort();
    auto c = command(l);
    if (c.ok) {
      if (c.n < -1 || (c.n < 0 && c.d.count() < 0)) std::abort();
      if (!c.mode.empty() && c.mode != "CW" && c.mode != "RTTY") std::abort();
    }
    // The line as a call, a mode and a grid: the DX line keeps its frame.
    spot::Spot p{l, static_cast<spot::Freq>(l.size()) * 1000003, static_cast<std::int64_t>(l.size()) - 100, l.substr(0, 3),
                 l.size() % 2 ? "FT8" : l, l.size() % 3 == 0, l, l};
    auto dx = format(l.substr(0, 20), p, base::Time(std::chrono::seconds(static_cast<std::int64_t>(l.size()) * 977)));
    if (dx.rfind("DX de ", 0) != 0 || dx.size() < 77 || dx.compare(dx.size() - 3, 3, "Z\r\n") != 0) std::abort();
  }
  return 0;
}
