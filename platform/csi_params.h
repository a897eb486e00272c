// The numeric parameters of a control sequence (ESC [, digits separated by ';', a
// final byte), gathered one byte at a time so that a sequence split between two
// reads reads as it would whole. A number too large for any screen is held at
// kLargest, never overflowing; an empty or missing parameter reads as 0, which
// every command takes as its default.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace natter {

class CsiParams {
 public:
  static constexpr int kLargest = 9999;
  // Parameters past this many are counted but their values are not kept.
  static constexpr int kKept = 32;

  // The parameters of a whole parameter string; false when it holds anything but
  // digits and ';' (what was read up to there is kept).
  bool Parse(std::string_view text);

  // Takes a digit or a ';' and returns true; any other byte changes nothing and
  // returns false.
  bool Take(char c);
  void Clear() { *this = CsiParams{}; }

  // How many parameters were written: 0 for none, else one more than the ';'s.
  int Count() const { return count_; }
  // Parameter index (0 first), or fallback where it is missing, empty or 0.
  int Get(int index, int fallback = 0) const;

 private:
  std::array<std::uint16_t, kKept> values_{};
  int count_ = 0;
};

}  // namespace natter
