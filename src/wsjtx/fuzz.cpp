// libFuzzer target for the datagram decoder: any bytes give a message or one
// of the decoder's four errors, never a fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wsjtx/decode.hpp"

namespace {

using namespace tallywick;

bool known(const base::Error& err) {
  return base::Is(err, wsjtx::errMagic) || base::Is(err, wsjtx::errShort) || base::Is(err, wsjtx::errSchema) ||
         base::Is(err, wsjtx::errDial);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view b(reinterpret_cast<const char*>(data), size);
  auto [m, err] = wsjtx::parse(b);
  if (err && (!known(err) || !(m == wsjtx::message{}))) std::abort();
  if (!err) {
    auto s = wsjtx::spotted(m.text);
    if (s.ok && s.call.empty()) std::abort();
    if (m.kind == wsjtx::kindStatus && m.dialHz > wsjtx::maxDialHz) std::abort();
  }
  auto [l, lerr] = wsjtx::parseSpans(b);
  if (lerr && (!known(lerr) || !l.decoders.empty())) std::abort();
  if (!lerr && l.decoders.size() > 255) std::abort();
  return 0;
}
