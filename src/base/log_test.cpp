/*
 * Checks the record layout, the quoting of values, and that a shared level is read at each record.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace tallywick::base {
namespace {

// The fixed time carries microseconds, but records show only three digits of fraction.
Time fixedTime() { return ParseRFC3339("2026-12-15T03:55:08.123456Z").first; }

TEST(Log, RecordLayoutAndQuoting) {
  MemorySink mem;
  auto level = std::make_shared<LevelVar>();
  Logger log(mem.sink(), level, fixedTime);
  // The node attribute sits after msg and before the call's own attributes; the parent logger
  // stays without it, as the second line shows.
  Logger node = log.With("node", "Q1ABC");
  node.Warn("skimmer down", {{"err", Error("no sign-in banner from the skimmer")},
                             {"addr", "127.0.0.1:7300"},
                             {"port", 7550},
                             {"empty", ""},
                             {"eq", "a=b"},
                             {"ratio", 60.5},
                             {"ok", true}});
  log.Info("plain");
  auto lines = mem.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The error text, the empty string and "a=b" are quoted, while the port, 60.5 and true stay
  // bare.
  EXPECT_EQ(lines[0],
            "time=2026-12-15T03:55:08.123Z level=WARN msg=\"skimmer down\" node=Q1ABC "
            "err=\"no sign-in banner from the skimmer\" addr=127.0.0.1:7300 port=7550 empty=\"\" "
            "eq=\"a=b\" ratio=60.5 ok=true\n");
  EXPECT_EQ(lines[1], "time=2026-12-15T03:55:08.123Z level=INFO msg=plain\n");
}

// The level starts at Info, so the first Debug is dropped. Raising the variable after the derived
// logger exists still takes effect.
TEST(Log, LevelIsSharedAndReadAtEachRecord) {
  MemorySink mem;
  auto level = std::make_shared<LevelVar>();
  Logger log(mem.sink(), level, fixedTime);
  Logger derived = log.With({{"node", "Q1ABC"}});
  derived.Debug("hidden");
  level->Set(Level::Debug);
  derived.Debug("shown");
  level->Set(Level::Error);
  derived.Warn("hidden too");
  derived.Error("kept");
  auto lines = mem.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=DEBUG msg=shown node=Q1ABC"), std::string::npos);
  EXPECT_NE(lines[1].find("level=ERROR msg=kept"), std::string::npos);
  Logger().Error("a default logger drops everything");
}

// A backslash alone needs no quotes, but a line feed does. Valid multi-byte UTF-8 stays bare,
// while an invalid byte is quoted as a \x escape.
TEST(Log, ValuesNeedingQuotes) {
  EXPECT_EQ(LogValue("Q1ABC/P"), "Q1ABC/P");
  EXPECT_EQ(LogValue("back\\slash"), "back\\slash");
  EXPECT_EQ(LogValue("two words"), "\"two words\"");
  EXPECT_EQ(LogValue("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_EQ(LogValue("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(LogValue("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(LogValue("\xff"), "\"\\xff\"");
}

}  // namespace
}  // namespace tallywick::base
