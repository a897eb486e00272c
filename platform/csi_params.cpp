/*
 * Digits build up the current parameter's value, a separator moves on to the next, and Get reads
 * them back.
 */
#include "platform/csi_params.h"

namespace natter {

bool CsiParams::Parse(std::string_view text) {
  for (char c : text)
    if (!Take(c)) return false;
  return true;
}

bool CsiParams::Take(char c) {
  const bool digit = c >= '0' && c <= '9';
  if (!digit && c != ';') return false;
  // The first byte opens parameter one, so a lone ';' counts two.
  if (count_ == 0) count_ = 1;
  if (!digit) {
    // The count is held too: a stream of separators alone must not overflow it.
    if (count_ < kLargest) ++count_;
    return true;
  }
  if (count_ <= kKept) {
    std::uint16_t& value = values_[static_cast<std::size_t>(count_ - 1)];
    // Worked out in int: 9999 followed by '9' gives 99999, past 16 bits, before the clamp.
    const int next = value * 10 + (c - '0');
    value = static_cast<std::uint16_t>(next < kLargest ? next : kLargest);
  }
  return true;
}

int CsiParams::Get(int index, int fallback) const {
  // count_ may exceed kKept, so both limits guard the array.
  if (index < 0 || index >= count_ || index >= kKept) return fallback;
  const int value = values_[static_cast<std::size_t>(index)];
  return value == 0 ? fallback : value;
}

}  // namespace natter
