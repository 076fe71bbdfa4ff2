#include <gtest/gtest.h>

#include "app/files.hpp"

namespace tallywick::app {
namespace {

TEST(Files, LineCount) { EXPECT_EQ(lineCount("a\nb"), 2); }

}  // namespace
}  // namespace tallywick::app
