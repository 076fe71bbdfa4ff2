/*
 * Answers one page request: it decodes the request, dispatches on its type to the matching
 * Settings operation, and turns a failed operation into error lines in the answer.
 */
#include "web/answer.hpp"

#include "web/request.hpp"

namespace tallywick::web {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    // Every line feed ends a piece, so "a\nb\n" gives "a", "b" and a final empty string. Empty
    // text gives one empty line.
    out.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

boost::asio::awaitable<base::Result<Message>> answer(Settings& settings, std::string bytes) {
  auto [r, err] = decodeRequest(bytes);
  if (err) co_return base::Result<Message>{Message{}, err};
  Message m;
  m.type = "answer";
  m.req = r.req;
  base::Error failed;
  if (r.type == "open") {
    auto [form, global, oerr] = co_await settings.Open(r.change);
    form.password.clear();  // a stored password never reaches a page
    m.form = std::move(form);
    m.global = std::move(global);
    failed = oerr;
  } else if (r.type == "save") {
    auto [key, serr] = co_await settings.Save(r.change);
    m.node = key;
    failed = serr;
  } else if (r.type == "stop") {
    // Stop and Dismiss leave failed unset, so their answer carries no errors.
    co_await settings.Stop();
  } else if (r.type == "dismiss") {
    co_await settings.Dismiss();
  } else if (r.type == "validate") {
    failed = co_await settings.Validate(r.change.node);
  } else if (r.type == "diagnostics") {
    auto [text, derr] = co_await settings.Diagnostics();
    m.text = std::move(text);
    failed = derr;
  } else {
    // An unknown type is an error, like a message that does not decode, rather than an answer.
    co_return base::Result<Message>{Message{}, base::Error("unknown request")};
  }
  // On failure the form and global are cleared, so the page sees only the error lines; the node
  // key from save stays.
  if (failed) {
    m.errors = lines(failed.Text());
    m.form.reset();
    m.global.reset();
  }
  co_return base::Result<Message>{std::move(m), base::Error()};
}

}  // namespace tallywick::web
