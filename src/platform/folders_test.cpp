/*
 * Runs table cases for the XDG rule: the setting wins when it is absolute, HOME is the fallback,
 * and relative or missing values give their error texts.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

namespace tallywick::platform {
namespace {

TEST(XDGConfigFolder, SettingThenHome) {
  struct Case {
    std::string xdg, home, want, err;
  };
  // Each case gives the setting, HOME, and the expected folder and error. The failure message
  // prints both inputs.
  for (const auto& c : std::vector<Case>{
           {"/x/conf", "/home/op", "/x/conf", ""},
           {"", "/home/op", "/home/op/.config", ""},
           {"", "/", "/.config", ""},
           {"conf", "/home/op", "", "path in $XDG_CONFIG_HOME is relative"},
           {"", "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
           {"", "op", "", "path in $HOME is relative"},
       }) {
    auto [dir, err] = XDGConfigFolder(c.xdg, c.home);
    EXPECT_EQ(dir, c.want) << c.xdg << "|" << c.home;
    EXPECT_EQ(err.Text(), c.err) << c.xdg << "|" << c.home;
  }
}

}  // namespace
}  // namespace tallywick::platform
