// The CSI parameter parser: counts, empty and missing parameters, numbers too large
// for any screen, and the same result however the bytes are split between reads.
#include "platform/csi_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natter {
namespace {

// Feeds parameter strings to CsiParams and compares the count and the numbers read back. The table
// is run twice, once with each text whole and once cut in two at each position, so a parser that
// loses its state between calls fails. In the table the count is one more than the separators,
// except that empty text has none. The later tests cover the fallback, refused bytes and the upper
// limits.
struct Case {
  std::string text;
  int count;
  std::vector<int> values;  // Get(i) for i = 0, 1, ...; 0 where empty or missing
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"", 0, {0, 0}},
      {"5", 1, {5, 0}},
      {"0", 1, {0}},
      {"12;34", 2, {12, 34, 0}},
      {";", 2, {0, 0}},
      {";7", 2, {0, 7}},
      {"7;", 2, {7, 0}},
      {"1;;3", 3, {1, 0, 3}},
      {"007", 1, {7}},
      {"9999", 1, {9999}},
      {"10000", 1, {9999}},
      // Far past what an int holds: held at the largest, never wrapped.
      {"99999999999999999999", 1, {9999}},
      {"1111111111;2", 2, {9999, 2}},
      {std::string(40, ';'), 41, {0, 0}},
  };
  return cases;
}

// Rows may list more values than the count: "5" has count 1 but expects {5, 0}, so the read past
// the end is checked too.
std::vector<int> Values(const CsiParams& p, std::size_t n) {
  std::vector<int> values;
  for (std::size_t i = 0; i < n; ++i) values.push_back(p.Get(static_cast<int>(i)));
  return values;
}

TEST(CsiParams, ReadsTheTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE("\"" + c.text + "\"");
    CsiParams p;
    EXPECT_TRUE(p.Parse(c.text));
    EXPECT_EQ(p.Count(), c.count);
    EXPECT_EQ(Values(p, c.values.size()), c.values);
  }
}

TEST(CsiParams, ASplitReadReadsAsTheWholeDoes) {
  for (const Case& c : Cases()) {
    // The cut runs from 0 to the full size, so at both ends one Parse gets an empty piece, which
    // must change nothing.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("\"" + c.text + "\" cut at " + std::to_string(cut));
      CsiParams p;
      EXPECT_TRUE(p.Parse(c.text.substr(0, cut)));
      EXPECT_TRUE(p.Parse(c.text.substr(cut)));
      EXPECT_EQ(p.Count(), c.count);
      EXPECT_EQ(Values(p, c.values.size()), c.values);
    }
  }
}

TEST(CsiParams, TheFallbackStandsForWhatIsMissingEmptyOrZero) {
  CsiParams p;
  p.Parse("0;;4");
  EXPECT_EQ(p.Get(0, 1), 1);
  EXPECT_EQ(p.Get(1, 1), 1);
  EXPECT_EQ(p.Get(2, 1), 4);
  EXPECT_EQ(p.Get(3, 1), 1);
  EXPECT_EQ(p.Get(-1, 1), 1);
}

TEST(CsiParams, TakesOnlyDigitsAndSeparators) {
  CsiParams p;
  // Had the 3 after the '?' been taken, Get(0) would be 123 instead of 12.
  EXPECT_FALSE(p.Parse("12?3"));  // stops at the '?'
  EXPECT_EQ(p.Count(), 1);
  EXPECT_EQ(p.Get(0), 12);
  for (char c : std::string("?:>= m\x1b")) EXPECT_FALSE(p.Take(c)) << int(c);
  EXPECT_EQ(p.Count(), 1);
  EXPECT_EQ(p.Get(0), 12);
  p.Clear();
  EXPECT_EQ(p.Count(), 0);
  EXPECT_EQ(p.Get(0, 3), 3);
}

TEST(CsiParams, ParametersPastTheKeptOnesCountButReadAsMissing) {
  std::string text;
  for (int i = 1; i <= CsiParams::kKept + 2; ++i) text += std::to_string(i) + ";";
  // A separator left at the end would count as one more, empty parameter.
  text.pop_back();
  CsiParams p;
  EXPECT_TRUE(p.Parse(text));
  EXPECT_EQ(p.Count(), CsiParams::kKept + 2);
  // Parameter i holds i + 1, so the last kept one reads kKept, and the next gives the fallback.
  EXPECT_EQ(p.Get(CsiParams::kKept - 1), CsiParams::kKept);
  EXPECT_EQ(p.Get(CsiParams::kKept, -1), -1);
}

TEST(CsiParams, EndlessSeparatorsHoldTheCount) {
  CsiParams p;
  for (int i = 0; i < 100000; ++i) p.Take(';');
  EXPECT_EQ(p.Count(), CsiParams::kLargest);
}

}  // namespace
}  // namespace natter
