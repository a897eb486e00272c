// Notes on standard error: one line each, prefixed, and never a raw control byte
// of what a caller or a board chose.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace natter {
namespace {

TEST(DiagnoseTest, ANoteIsOneLineWithItsControlBytesInCaretForm) {
  testing::internal::CaptureStderr();
  Diagnose("NATTER_COM1=fd:3: the caller \x1b]0;PWNED\x07 is gone\r\nnext");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "natter: NATTER_COM1=fd:3: the caller ^[]0;PWNED^G is gone^M^Jnext\n");
}

}  // namespace
}  // namespace natter
