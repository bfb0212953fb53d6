// Checks of the test harness itself: the world, forged images and the fake home.
#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace dorvtest;

TEST(Harness, ForgedCrcsHitTheirTargets) {
  Bytes image = MakeImage(20000, 3);
  ForgeCrc(image, 1000, 0xdeadbeef);
  EXPECT_EQ(Crc32(image), 0xdeadbeefu);
  ForgeBothCrcs(image, 2000, 0x12345678, 0x9abcdef0);
  EXPECT_EQ(Crc32(image), 0x12345678u);
  EXPECT_EQ(SwappedCrc32(image), 0x9abcdef0u);
}

TEST(Harness, WorldRunsTheCopiedExecutableInItsStartFolder) {
  World world;
  RunResult r = world.Run({"scan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(world.exe()));
}
