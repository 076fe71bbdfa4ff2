// Any reply body must give a Reply or an error, never a crash; any text must
// clean and encode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qev/wire.hpp"

namespace {

// Always gives a tag, so the spot and log builders run past the tag check into building the body.
struct AnyAuth : tallywick::qev::Auth {
  std::string Fingerprint(std::string_view) const override { return "fp"; }
  std::string IDTag(std::string_view) const override { return "tag"; }
  std::string LogTag(std::string_view, std::string_view, tallywick::base::Time, double) const override { return "tag"; }
  std::string SpotTag(const std::vector<tallywick::qev::Row>&) const override { return "tag"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallywick;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [reply, err] = qev::legacyReply(in);
  (void)reply;
  (void)err;
  // Cleaning replaces each byte or sequence by at most one byte, so longer output stops the run.
  if (qev::text(in).size() > in.size() || qev::call(in).size() > in.size()) __builtin_trap();
  AnyAuth auth;
  qev::Spot s;
  s.call = std::string(in);
  // Up to 20 bytes, past modeCode's 16-byte limit, so both its lookup and its early answer are
  // reached.
  s.mode = std::string(in.substr(0, 20));
  auto body = qev::legacySpots(auth, in, base::Time{}, true, {s});
  auto log = qev::legacyLog(auth, in, base::Time{}, false, in);
  (void)body;
  (void)log;
  return 0;
}
