// The hub's answer to one page request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "web/messages.hpp"
#include "web/settings.hpp"

namespace tallywick::web {

// Decodes one incoming message and carries it out through settings. The
// error (the message does not decode, or its type is none of "open",
// "save", "stop", "dismiss", "validate", "diagnostics") means the page is
// not understood; an operation that fails is a normal answer with "errors".
boost::asio::awaitable<base::Result<Message>> answer(Settings& settings, std::string bytes);

// A text split at every line feed.
std::vector<std::string> lines(const std::string& text);

}  // namespace tallywick::web
