/*
 * Builds the program's own flag set, parses the command line into Flags, and turns a bad flag or a
 * word left after the flags into an exit code, with the complaint and usage already printed.
 * isCommand looks only at the first argument to tell the console commands apart.
 */
#include "app/cli.hpp"

#include "base/text.hpp"

namespace tallywick::app {

const base::Error ErrBrowser = base::Error::Sentinel("--browser can only be none or tray");

base::Error checkBrowser(std::string_view value) {
  // An empty value is accepted because it is the flag's default: the app with its window.
  return value.empty() || value == "tray" || value == "none" ? base::Error() : ErrBrowser;
}

bool isCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "start" || args[0] == "stop" || args[0] == "status");
}

void declare(FlagSet& set, Flags& f) {
  set.String("data", &f.data, "",
             "data folder: the configuration, the lists and everything written (default: the user's own)");
  set.Bool("decisions", &f.decisions, false,
           "write a line for every spot, sent or dropped, to <spotter ID>_decisions.log");
  set.String("browser", &f.browser, "", "none: a server, with no window; tray: the app, its window not opened");
}

std::string unknownCommand(std::string_view arg) {
  return "tallywick7: unknown command " + base::Quote(arg) + ": the commands are start, stop and status";
}

std::string stoppedLine(const base::Error& err) { return "stopped: " + err.Text(); }

Parsed parseCommandLine(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p;
  FlagSet set{std::string(kProgram)};
  declare(set, p.flags);
  if (auto o = set.Parse(args, out); o != FlagSet::Outcome::ok) {
    p.exit = exitCode(o);
    return p;
  }
  // Any word left after the flags, such as a mistyped command, ends the program with 2. Only the
  // first leftover word is named in the complaint.
  if (!set.Args().empty()) {
    out << unknownCommand(set.Args().front()) << '\n' << set.Usage();
    out.flush();
    p.exit = 2;
  }
  return p;
}

}  // namespace tallywick::app
