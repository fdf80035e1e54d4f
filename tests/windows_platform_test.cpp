#include <gtest/gtest.h>

#include "clock.h"

namespace {

TEST(WindowsClock, Placeholder) { EXPECT_GT(monotonicNow(), 0); }

}  // namespace
