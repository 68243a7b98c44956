/*
 * Initializes GoogleTest, registers the platform objects, then runs all tests.
 */
#include <gtest/gtest.h>

#include "platform/objects.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  registerPlatformObjects();
  return RUN_ALL_TESTS();
}
