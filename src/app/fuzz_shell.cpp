// Log lines, secrets and command lines from anywhere: the problem reader, the
// hiding and the flag parser must take any bytes without harm.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/problems.hpp"
#include "app/report.hpp"

using namespace tallywick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream in(text);
  app::ProblemLog log;
  log.read(in);
  (void)app::plain(text);

  // The input split at NUL bytes: the first part is the text, the rest secrets
  // and, separately, command-line arguments.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<std::string> rest(parts.begin() + 1, parts.end());
  std::string hidden = app::hide(parts[0], rest);
  // A secret of digits cannot be rebuilt from "[hidden]" and what is left
  // around it: none may remain.
  for (const auto& s : rest) {
    bool digits = s.size() >= 3 && s.find_first_not_of("0123456789") == std::string::npos;
    if (digits && hidden.find(s) != std::string::npos) __builtin_trap();
  }

  std::ostringstream out;
  (void)app::parseCommandLine(parts, out);
  return 0;
}
