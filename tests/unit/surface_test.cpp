#include <gtest/gtest.h>
#include "platform/surface.h"
TEST(Surface, Starts) { tessara::Surface s(10, 10); EXPECT_EQ(s.Pixel(0, 0), 0u); }
