/*
 * Keeps errors as immutable nodes shared by pointer, each with its text and the nodes it wraps or
 * joins. Identity survives any number of wrappings, and Is looks for the very same node by walking
 * that graph.
 */
#include "base/error.hpp"

namespace tallywick::base {

namespace {
// Success returns this shared empty text, so Text can hand out a reference even without a node.
const std::string kEmpty;
}

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

Error Wrap(std::string_view subject, const Error& cause) {
  if (!cause) return Error();
  std::string text;
  text.reserve(subject.size() + 2 + cause.Text().size());
  text.append(subject).append(": ").append(cause.Text());
  // The text here is "subject: cause"; Wrapped attaches the cause's node to it.
  return Wrapped(std::move(text), cause);
}

Error Wrapped(std::string text, const Error& cause) {
  if (!cause) return Error();
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), {cause.node_}}));
}

Error Join(const std::vector<Error>& errs) {
  Error::Node node;
  for (const auto& e : errs) {
    if (!e) continue;
    // Only non-empty errors add lines and causes: Join({a, success, b}) gives "a\nb" with two
    // causes.
    if (!node.causes.empty()) node.text += '\n';
    node.text += e.Text();
    node.causes.push_back(e.node_);
  }
  if (node.causes.empty()) return Error();
  return Error(std::make_shared<const Error::Node>(std::move(node)));
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return !err && !target;
  // Depth-first over the causes; chains are short, so recursion is fine.
  struct Walk {
    static bool run(const Error::Node* n, const Error::Node* want) {
      // Nodes are compared as pointers, not texts, so two sentinels with equal texts never match
      // each other.
      if (n == want) return true;
      for (const auto& c : n->causes)
        if (run(c.get(), want)) return true;
      return false;
    }
  };
  return Walk::run(err.node_.get(), target.node_.get());
}

}  // namespace tallywick::base
