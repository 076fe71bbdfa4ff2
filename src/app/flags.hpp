// A command-line flag set with the familiar rules: "-name value",
// "-name=value", one dash or two, a bool flag alone or as "-name=false";
// "--" ends the flags, and parsing stops at the first argument that is not a
// flag, which is left over. "-h" and "-help" ask for the usage text.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tallywick::app {

class FlagSet {
 public:
  enum class Outcome {
    ok,      // the flags are set; Args holds what follows them
    help,    // -h or -help: the usage text was printed
    failed,  // a bad flag or value: the complaint and the usage text were printed
  };

  // name heads the usage text: "Usage of tallywick7:" ("Usage:" when empty).
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines a flag that sets *target, which must outlive the set and which
  // gets def now. usage is the help text; a word in back quotes in it names
  // the value in the usage text ("-data `folder`").
  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Bool(std::string name, bool* target, bool def, std::string usage);

  // Parses args (without the program or command name), printing complaints
  // and the usage text to out.
  Outcome Parse(const std::vector<std::string>& args, std::ostream& out);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the flag was given on the command line.
  bool Given(std::string_view name) const;

  // The usage text: the head line, then each flag in name order as
  // "  -name type" with its help text on the next line.
  std::string Usage() const;
  const std::string& Name() const { return name_; }

 private:
  struct Flag {
    bool isBool = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string def;  // the default as text
    std::string usage;
  };

  bool set(Flag& f, const std::string& value);
  void fail(std::ostream& out, const std::string& complaint) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::map<std::string, bool, std::less<>> given_;
  std::vector<std::string> rest_;
};

// The exit code of a parse that did not succeed: 0 for help, 2 for a failure.
int exitCode(FlagSet::Outcome o);

// Reads a bool as the flags do: 1 t T TRUE true True, 0 f F FALSE false False.
bool parseBool(std::string_view s, bool& v);

}  // namespace tallywick::app
