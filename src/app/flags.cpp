/*
 * Defines flags and parses command lines. String and Bool write the default into the caller's
 * target at once and store a Flag record under its name in a name-sorted map. Parse reads args
 * from the front, writes each value through set, records the name in given_, and stops at "--" or
 * at the first argument that is not a flag, copying what is left into rest_. On an error it prints
 * the complaint and then Usage; on help it prints Usage alone.
 */
#include "app/flags.hpp"

#include "base/text.hpp"

namespace tallywick::app {

namespace {

// The value's name in the usage text and the help text without back quotes.
std::pair<std::string, std::string> unquoteUsage(const std::string& usage, bool isBool) {
  // Only the first pair of back quotes counts: "write to `file`" gives name "file" and help "write
  // to file". With one back quote or none, the help stays as it is.
  if (auto a = usage.find('`'); a != std::string::npos) {
    if (auto b = usage.find('`', a + 1); b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      return {name, usage.substr(0, a) + name + usage.substr(b + 1)};
    }
  }
  // An empty name makes Usage print no type word, so bool flags show none unless they name one.
  return {isBool ? "" : "string", usage};
}

}  // namespace

bool parseBool(std::string_view s, bool& v) {
  // Only these twelve spellings are accepted; "yes" or "" return false and leave v unchanged.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    v = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    v = false;
    return true;
  }
  return false;
}

// Only help maps to 0; every other outcome, ok included, gives 2.
int exitCode(FlagSet::Outcome o) { return o == FlagSet::Outcome::help ? 0 : 2; }

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  *target = def;
  // Defining a name again replaces the earlier record. The default is kept as text only for Usage.
  flags_[std::move(name)] = Flag{false, target, nullptr, std::move(def), std::move(usage)};
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  *target = def;
  // The default is stored as "true" or "false" so that Usage can compare it with "false".
  flags_[std::move(name)] = Flag{true, nullptr, target, def ? "true" : "false", std::move(usage)};
}

bool FlagSet::Given(std::string_view name) const { return given_.find(name) != given_.end(); }

bool FlagSet::set(Flag& f, const std::string& value) {
  // A bool target changes only when the value parses; a string target always takes the value.
  if (f.isBool) return parseBool(value, *f.flag);
  *f.text = value;
  return true;
}

void FlagSet::fail(std::ostream& out, const std::string& complaint) const {
  out << complaint << '\n' << Usage();
  out.flush();
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& out) {
  rest_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or a word like "start" ends the flags and stays in rest_ with everything after
    // it.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      // "--" is consumed and does not appear in rest_.
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // "---data" leaves "-data" and "-=x" leaves "=x", so both are bad syntax.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      fail(out, "bad flag syntax: " + s);
      return Outcome::failed;
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // The split is at the first '=', so "--data=a=b" gives name "data" and value "a=b".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help applies only when no flag named help or h is defined. It returns at once, so "--help
      // -bogus" gives help.
      if (name == "help" || name == "h") {
        out << Usage();
        out.flush();
        return Outcome::help;
      }
      fail(out, "flag provided but not defined: -" + name);
      return Outcome::failed;
    }
    Flag& f = it->second;
    if (f.isBool) {
      // A bool never takes the next argument: in "-decisions false", "false" is left over.
      if (!hasValue) value = "true";
      if (!set(f, value)) {
        fail(out, "invalid boolean value " + base::Quote(value) + " for -" + name + ": parse error");
        return Outcome::failed;
      }
    } else {
      if (!hasValue) {
        if (i >= args.size()) {
          fail(out, "flag needs an argument: -" + name);
          return Outcome::failed;
        }
        // The next argument is taken whatever it is: "-data -decisions" sets data to "-decisions".
        value = args[i++];
      }
      set(f, value);
    }
    given_[name] = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::ok;
}

std::string FlagSet::Usage() const {
  std::string u = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    auto [type, usage] = unquoteUsage(f.usage, f.isBool);
    if (!type.empty()) line += " " + type;
    // A one-letter flag without a value name keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      line.push_back(c);
      // Each newline in the help is followed by the indent, so continuation lines line up.
      if (c == '\n') line += "    \t";
    }
    // A default is shown only when it is not the zero value (true, or a non-empty string). Strings
    // are quoted with escapes.
    if (f.isBool ? f.def != "false" : !f.def.empty()) {
      line += f.isBool ? " (default " + f.def + ")" : " (default " + base::Quote(f.def) + ")";
    }
    u += line + "\n";
  }
  return u;
}

}  // namespace tallywick::app
