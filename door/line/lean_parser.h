// The lean stream's parser: the exact stream, a byte at a time, as a VT parses it,
// into the commands the lean stream acts on. A sequence cut at the end of a piece is
// held for the next one, so bytes split anywhere give the same commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/csi_params.h"

namespace natter::lean {

struct Command {
  enum class Kind : std::uint8_t {
    kNone,     // the byte went into a sequence not ended yet
    kText,     // byte is a character to show
    kControl,  // byte is a C0 control or DEL
    kEscape,   // seq is ESC, any intermediates and a final byte
    kCsi,      // seq is a control sequence; final_byte and, when plain, params
    // seq is a sequence whose meaning is the terminal's: one cut short by a new
    // ESC (a caller who typed ESC), or the one that follows it.
    kUnsure,
    // seq was ended by a byte that cannot end a sequence, or grew too long: what
    // the terminal makes of the bytes after it is not known.
    kBroken,
  };
  Kind kind = Kind::kNone;
  std::uint8_t byte = 0;
  std::string_view seq;  // valid until the next byte is fed
  char final_byte = 0;
  // Whether a CSI's parameters are only digits and ';' (no private marker,
  // intermediate or sub-parameter), and then their values.
  bool plain = false;
  CsiParams params;
};

class Parser {
 public:
  // An escape sequence longer than this is not one the models follow.
  static constexpr std::size_t kLongestSequence = 32;

  Command Feed(std::uint8_t byte);
  // Forgets a sequence begun in an earlier piece.
  void Clear();

 private:
  Command Ended(std::uint8_t byte);

  std::string held_;        // an escape sequence begun
  std::string done_;        // the sequence the last command names
  bool after_cut_ = false;  // the next sequence follows a cut one
};

}  // namespace natter::lean
