#include "localtelnet/text.hpp"

#include <gtest/gtest.h>

namespace tallywick::localtelnet {
namespace {
TEST(Placeholder, Builds) {}
}
}
