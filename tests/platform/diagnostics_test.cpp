// Notes on standard error: one line each, under the name the program gave, and
// never a raw control byte of what a caller or a board chose.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace natter {
namespace {

TEST(DiagnoseTest, ANoteIsOneLineWithItsControlBytesInCaretForm) {
  SetProgramName("natter");
  testing::internal::CaptureStderr();
  Diagnose("NATTER_COM1=fd:3: the caller \x1b]0;PWNED\x07 is gone\r\nnext");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "natter: NATTER_COM1=fd:3: the caller ^[]0;PWNED^G is gone^M^Jnext\n");
}

// Each program's notes carry its own name; a program that gave none writes the
// note alone rather than another's name.
TEST(DiagnoseTest, ANoteCarriesTheNameTheProgramGave) {
  const std::pair<const char*, const char*> cases[] = {
      {"nattercfg", "nattercfg: no terminal to draw on\n"},
      {"ansiview", "ansiview: no terminal to draw on\n"},
      {"", "no terminal to draw on\n"},
      {"natter", "natter: no terminal to draw on\n"},
  };
  for (const auto& [name, said] : cases) {
    SetProgramName(name);
    EXPECT_EQ(ProgramName(), name);
    testing::internal::CaptureStderr();
    Diagnose("no terminal to draw on");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said) << name;
  }
}

}  // namespace
}  // namespace natter
