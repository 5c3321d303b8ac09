#include "common/desktop/desktop.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(ShellExecuteResult, AboveThirtyTwoIsSuccess) {
  EXPECT_TRUE(shellExecuteResult(33).has_value());
  EXPECT_TRUE(shellExecuteResult(0x7FF6'0000'0000ull).has_value());  // an instance handle
  for (const std::uintptr_t failed : {0ull, 2ull, 32ull}) {
    auto result = shellExecuteResult(failed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "ShellExecuteW devolvió " + std::to_string(failed));
  }
}

// The tests run without a display, where MessageBoxW fails at once instead of asking: a
// question nobody could answer must never count as a Yes.
TEST(WindowsDesktopAsk, AQuestionThatCannotBeShownIsANo) {
  WindowsDesktop desktop;
  EXPECT_FALSE(desktop.ask("Quilvéra Do v1.26.6", "¿Quitar Quilvéra Do de esta cuenta de usuario?"));
}

}  // namespace
}  // namespace qd
