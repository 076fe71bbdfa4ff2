// The flag parser and the program's command line.
#include "app/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/cli.hpp"

namespace tallywick::app {
namespace {

// The program's flags appear in name order. No "(default ...)" suffix is generated, so declare
// must give "" and false as defaults. "(default: the user's own)" is part of the help text itself.
const std::string kUsage =
    "Usage of tallywick7:\n"
    "  -browser string\n"
    "    \tnone: a server, with no window; tray: the app, its window not opened\n"
    "  -data string\n"
    "    \tdata folder: the configuration, the lists and everything written (default: the user's own)\n"
    "  -decisions\n"
    "    \twrite a line for every spot, sent or dropped, to <spotter ID>_decisions.log\n";

TEST(FlagSet, ParsesAsTheFamiliarRulesSay) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string data, browser;
    bool decisions;
    std::vector<std::string> rest;
    std::string complaint;  // the first line printed; "" for nothing
  };
  using O = FlagSet::Outcome;
  // Each row gets a fresh Flags and FlagSet, so nothing set by one row reaches the next.
  for (const auto& c : std::vector<Case>{
           {{}, O::ok, "", "", false, {}, ""},
           {{"-data", "/x", "--browser=none", "-decisions"}, O::ok, "/x", "none", true, {}, ""},
           {{"--data=a=b", "-browser", ""}, O::ok, "a=b", "", false, {}, ""},
           {{"-data", "-decisions"}, O::ok, "-decisions", "", false, {}, ""},  // a value may start with a dash
           {{"-decisions=false", "-decisions=T"}, O::ok, "", "", true, {}, ""},
           {{"-decisions=0"}, O::ok, "", "", false, {}, ""},
           {{"-decisions", "false"}, O::ok, "", "", true, {"false"}, ""},  // a bool takes no next argument
           {{"-data", "x", "start", "-browser", "none"}, O::ok, "x", "", false, {"start", "-browser", "none"}, ""},
           {{"--", "-data", "x"}, O::ok, "", "", false, {"-data", "x"}, ""},
           {{"-", "-data", "x"}, O::ok, "", "", false, {"-", "-data", "x"}, ""},
           {{"-h"}, O::help, "", "", false, {}, "Usage of tallywick7:"},
           {{"--help", "-bogus"}, O::help, "", "", false, {}, "Usage of tallywick7:"},
           {{"-bogus"}, O::failed, "", "", false, {}, "flag provided but not defined: -bogus"},
           {{"--bogus=1"}, O::failed, "", "", false, {}, "flag provided but not defined: -bogus"},
           {{"-decisions=yes"}, O::failed, "", "", false, {}, "invalid boolean value \"yes\" for -decisions: parse error"},
           {{"-data"}, O::failed, "", "", false, {}, "flag needs an argument: -data"},
           {{"---data", "x"}, O::failed, "", "", false, {}, "bad flag syntax: ---data"},
           {{"-=x"}, O::failed, "", "", false, {}, "bad flag syntax: -=x"},
       }) {
    // Brackets make empty arguments such as "" visible in failure messages.
    std::string where;
    for (const auto& a : c.args) where += "[" + a + "]";
    Flags f;
    FlagSet set("tallywick7");
    declare(set, f);
    std::ostringstream out;
    EXPECT_EQ(set.Parse(c.args, out), c.outcome) << where;
    std::string printed = out.str();
    if (c.complaint.empty()) {
      EXPECT_EQ(printed, "") << where;
    } else {
      // Only the first printed line is compared. For help, that line is the usage head line.
      EXPECT_EQ(printed.substr(0, printed.find('\n')), c.complaint) << where;
      // Both complaints and help must end with the whole usage text.
      EXPECT_TRUE(printed.ends_with(kUsage)) << where;
    }
    // Targets are checked only on ok, because a failed parse may already have set earlier flags.
    if (c.outcome != O::ok) continue;
    EXPECT_EQ(f.data, c.data) << where;
    EXPECT_EQ(f.browser, c.browser) << where;
    EXPECT_EQ(f.decisions, c.decisions) << where;
    EXPECT_EQ(set.Args(), c.rest) << where;
  }
}

TEST(FlagSet, UsageShowsTypesAndDefaults) {
  std::string s, named;
  bool b = false, on = false, v = false;
  FlagSet set("");
  set.String("name", &s, "first \"one\"", "who");
  set.String("out", &named, "", "write to `file`");
  // For multi-line help, the default suffix goes after the last line: "line two (default true)".
  set.Bool("on", &on, true, "line one\nline two");
  set.Bool("v", &v, false, "verbose");
  set.Bool("b", &b, false, "be brief");
  EXPECT_EQ(s, "first \"one\"");
  EXPECT_TRUE(on);
  // The flags are listed as b, name, on, out, v by map order. The quotes in name's default come
  // out escaped, and out's empty default adds no suffix.
  EXPECT_EQ(set.Usage(),
            "Usage:\n"
            "  -b\tbe brief\n"
            "  -name string\n"
            "    \twho (default \"first \\\"one\\\"\")\n"
            "  -on\n"
            "    \tline one\n"
            "    \tline two (default true)\n"
            "  -out file\n"
            "    \twrite to file\n"
            "  -v\tverbose\n");
  std::ostringstream out;
  // "-on=false" overrides the true default. Given is true for "v" only, because "name" was never
  // on this command line.
  EXPECT_EQ(set.Parse({"-on=false", "-v"}, out), FlagSet::Outcome::ok);
  EXPECT_FALSE(on);
  EXPECT_TRUE(set.Given("v"));
  EXPECT_FALSE(set.Given("name"));
  EXPECT_EQ(exitCode(FlagSet::Outcome::help), 0);
  EXPECT_EQ(exitCode(FlagSet::Outcome::failed), 2);
}

// Exit -1 is the row where the flags parsed and nothing followed. A leftover word such as "start"
// gives the unknown-command line plus usage, and exit 2.
TEST(CommandLine, FlagsThenNothingElse) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string printed;
  };
  for (const auto& c : std::vector<Case>{
           {{"-data", "X", "-browser", "tray"}, -1, ""},
           {{"-data", "X", "start"}, 2,
            "tallywick7: unknown command \"start\": the commands are start, stop and status\n" + kUsage},
           {{"-h"}, 0, kUsage},
           {{"-browser"}, 2, "flag needs an argument: -browser\n" + kUsage},
       }) {
    std::ostringstream out;
    auto p = parseCommandLine(c.args, out);
    EXPECT_EQ(p.exit, c.exit) << c.args.size();
    EXPECT_EQ(out.str(), c.printed);
    if (p.exit == -1) {
      EXPECT_EQ(p.flags.data, "X");
      EXPECT_EQ(p.flags.browser, "tray");
      // With browser "tray", app() is true.
      EXPECT_TRUE(p.flags.app());
    }
  }
}

TEST(CommandLine, CommandsAndTexts) {
  // Only an exact command name as the first argument counts: flags before it or "Start" do not.
  EXPECT_TRUE(isCommand({"start", "-data", "X"}));
  EXPECT_TRUE(isCommand({"status"}));
  EXPECT_TRUE(isCommand({"stop"}));
  EXPECT_FALSE(isCommand({}));
  EXPECT_FALSE(isCommand({"-data", "X", "start"}));
  EXPECT_FALSE(isCommand({"Start"}));
  // The text is quoted with escapes, so the newline shows as \n.
  EXPECT_EQ(unknownCommand("a b\n"), "tallywick7: unknown command \"a b\\n\": the commands are start, stop and status");
  EXPECT_EQ(stoppedLine(ErrBrowser), "stopped: --browser can only be none or tray");
  EXPECT_EQ(std::string(kStoppedBox) + "x", "Tallywick has stopped.\n\nx");
  EXPECT_FALSE((Flags{"", false, "none"}.app()));
  // "", "tray" and "none" pass. Case or whitespace variants fail with ErrBrowser.
  for (auto ok : {"", "tray", "none"}) EXPECT_FALSE(checkBrowser(ok)) << ok;
  for (auto bad : {"None", "window", " none"}) EXPECT_TRUE(base::Is(checkBrowser(bad), ErrBrowser)) << bad;
}

}  // namespace
}  // namespace tallywick::app
