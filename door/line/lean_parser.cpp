/*
 * Sorts a byte stream into text, control and sequence commands. Feed answers a byte at once unless
 * a sequence is held, when Ended extends or ends it. The ended bytes move to done_, which the
 * command's seq views, so held_ can start afresh.
 */
#include "door/line/lean_parser.h"

namespace natter::lean {
namespace {

constexpr char kEsc = '\x1b';

}  // namespace

void Parser::Clear() {
  held_.clear();
  after_cut_ = false;
}

Command Parser::Feed(std::uint8_t b) {
  Command command;
  if (!held_.empty()) return Ended(b);
  if (b == 0x1b) {
    held_.assign(1, kEsc);
    return command;
  }
  command.kind = b < 0x20 || b == 0x7f ? Command::Kind::kControl : Command::Kind::kText;
  command.byte = b;
  return command;
}

// The next byte of a held sequence.
Command Parser::Ended(std::uint8_t b) {
  Command command;
  command.byte = b;
  const bool csi = held_.size() >= 2 && held_[1] == '[';
  if (b == 0x1b) {
    // A sequence cut short by a new one: what the terminal makes of the pair is
    // its own.
    done_.swap(held_);
    held_.assign(1, kEsc);
    after_cut_ = true;
    command.kind = Command::Kind::kUnsure;
    command.seq = done_;
    return command;
  }
  held_ += static_cast<char>(b);
  // '[' also lies in the final range 0x30 to 0x7e, so without this return ESC [ would end as a
  // two-byte escape.
  if (held_.size() == 2 && b == '[') return command;
  const bool intermediate = b >= 0x20 && b <= 0x2f;
  const bool parameter = csi && b >= 0x30 && b <= 0x3f;
  const bool final_byte = csi ? b >= 0x40 && b <= 0x7e : b >= 0x30 && b <= 0x7e;
  // A parameter or intermediate arriving as byte 32 falls through and, being no final byte, gives
  // kBroken.
  if ((intermediate || parameter) && held_.size() < kLongestSequence) return command;
  done_.swap(held_);
  held_.clear();
  command.seq = done_;
  if (!final_byte || after_cut_) {
    after_cut_ = false;
    command.kind = final_byte ? Command::Kind::kUnsure : Command::Kind::kBroken;
  } else if (csi) {
    command.kind = Command::Kind::kCsi;
    command.final_byte = static_cast<char>(b);
    // Drops ESC [ and the final byte: of the four bytes ESC [ 2 J, only "2" is parsed.
    command.plain = command.params.Parse(command.seq.substr(2, command.seq.size() - 3));
  } else {
    command.kind = Command::Kind::kEscape;
    command.final_byte = static_cast<char>(b);
  }
  return command;
}

}  // namespace natter::lean
