// The program's command line: its three flags, the console commands it hands
// on, and the lines it prints when it cannot go on.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.hpp"
#include "base/error.hpp"

namespace tallywick::app {

inline constexpr std::string_view kProgram = "tallywick7";

// The values of the program's flags.
struct Flags {
  std::string data;        // -data: the data folder; "" for the user's own
  bool decisions = false;  // -decisions: a decision log per node
  std::string browser;     // -browser: "" (app with window), "tray" or "none"

  bool app() const { return browser != "none"; }
};

// The browser value is none of "", "tray" and "none".
extern const base::Error ErrBrowser;  // "--browser can only be none or tray"

// ErrBrowser unless value is "", "tray" or "none".
base::Error checkBrowser(std::string_view value);

// The start message box's text before the error.
inline constexpr std::string_view kStoppedBox = "Tallywick has stopped.\n\n";

// True when the first argument is exactly one of the console commands
// "start", "stop" and "status".
bool isCommand(const std::vector<std::string>& args);

// Declares the program's flags on a set named "tallywick7" that writes into f.
void declare(FlagSet& set, Flags& f);

// The line for an argument left over after the flags.
std::string unknownCommand(std::string_view arg);
// The line printed to standard error when start-up or serving fails.
std::string stoppedLine(const base::Error& err);

// The command line after the program's name: the flags, or the exit code
// when the program ends here (-h: 0; a bad flag or a leftover argument: 2,
// after the complaint and the usage text went to out).
struct Parsed {
  Flags flags;
  int exit = -1;  // -1: carry on
};
Parsed parseCommandLine(const std::vector<std::string>& args, std::ostream& out);

}  // namespace tallywick::app
