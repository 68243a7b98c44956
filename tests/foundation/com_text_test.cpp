#include "foundation/com_text.h"

#include <gtest/gtest.h>

#include "platform/automation/automation.h"

namespace {

TEST(ComWrappers, KeepAPerThreadCount) {
  const int before = com::initCount();
  comInitialize();
  comInitialize();
  EXPECT_EQ(com::initCount(), before + 2);
  comUninitialize();
  comUninitialize();
  EXPECT_EQ(com::initCount(), before);
}

}  // namespace
