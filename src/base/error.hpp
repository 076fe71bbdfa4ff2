// Error values: the way every module reports failure. An empty Error is success.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallywick::base {

class Error {
 public:
  // Success.
  Error() = default;
  // A plain error with this text.
  explicit Error(std::string text);

  // A fixed error of a module, recognised by identity with Is, also when wrapped.
  // Make each one once, as a namespace-scope constant.
  static Error Sentinel(std::string text) { return Error(std::move(text)); }

  // True when this is an error (not success), as Go's err != nil.
  explicit operator bool() const { return node_ != nullptr; }
  bool Ok() const { return node_ == nullptr; }

  // The error's text; empty for success.
  const std::string& Text() const;

 private:
  struct Node {
    std::string text;
    std::vector<std::shared_ptr<const Node>> causes;
  };
  friend Error Wrapped(std::string text, const Error& cause);
  friend Error Join(const std::vector<Error>& errs);
  friend bool Is(const Error& err, const Error& target);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// "subject: cause", keeping cause recognisable with Is. Success stays success.
Error Wrap(std::string_view subject, const Error& cause);
// An error with the full text given that still carries cause for Is.
// Success stays success.
Error Wrapped(std::string text, const Error& cause);
// One error whose text has one line per non-empty error; success when none.
Error Join(const std::vector<Error>& errs);
// True when err is target, or wraps or joins it at any depth.
bool Is(const Error& err, const Error& target);

// An error with a formatted text: Errorf("call {} is too short", Quote(call)).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A value together with the error that produced it; the value may be partial
// when the error is set, as the function's own comment says.
template <typename T>
using Result = std::pair<T, Error>;

}  // namespace tallywick::base

template <>
struct fmt::formatter<tallywick::base::Error> : fmt::formatter<std::string_view> {
  auto format(const tallywick::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
