// The key decoder: a small state machine over ground, ESC, CSI, SS3 and the Linux
// console's "ESC [ [" function keys, with UTF-8 (or Latin-1) text turned into
// code page 437.
#include "platform/console/key_decoder.h"

#include "platform/console/glyphs.h"

namespace natter {

namespace {

constexpr std::uint8_t kEsc = 27;

// PC scan codes of the keys a terminal sends sequences for.
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPgDn = 81, kIns = 82, kDel = 83, kShiftTab = 15;

// The final byte of a cursor key, the same in its CSI and SS3 forms.
std::uint8_t CursorKeyScan(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    default:
      return kEnd;  // 'F'
  }
}

}  // namespace

std::uint8_t KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Feed(std::uint8_t b) {
  bool after_cr = last_cr_;
  last_cr_ = false;
  switch (state_) {
    case State::kGround:
      if (utf8_need_ > 0) {
        Utf8(b);
      } else {
        last_cr_ = after_cr;
        Ground(b);
        last_cr_ = b == '\r';
      }
      break;
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        seq_[seq_len_++] = b;
        params_.Clear();
        odd_ = false;
      } else if (b == 'O') {
        state_ = State::kSs3;
        seq_[seq_len_++] = b;
        params_.Clear();
      } else if (b >= '1' && b <= '9') {
        state_ = State::kGround;
        Extended(static_cast<std::uint8_t>(120 + (b - '1')));  // Alt-1 .. Alt-9
      } else if (b == '0') {
        state_ = State::kGround;
        Extended(129);  // Alt-0
      } else if (b == kEsc) {
        keys_.push_back(kEsc);  // the first of two ESC keys
        Start(State::kEscape);
      } else {
        // ESC and then an ordinary key, typed fast: both count.
        keys_.push_back(kEsc);
        state_ = State::kGround;
        Ground(b);
      }
      break;
    case State::kCsi:
      Csi(b);
      break;
    case State::kSs3:
      Ss3(b);
      break;
    case State::kLinuxF:
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') {
        FunctionKey(b - 'A' + 1, 1);
      } else if (b < 0x20) {
        Ground(b);
      }
      break;
  }
}

void KeyDecoder::Start(State s) {
  state_ = s;
  seq_[0] = kEsc;
  seq_len_ = 1;
}

void KeyDecoder::Ground(std::uint8_t b) {
  if (b == kEsc) {
    Start(State::kEscape);
  } else if (b == '\n' && last_cr_) {
    // A terminal in newline mode sends CR LF for one Enter.
  } else if (b == '\r' || b == '\n') {
    keys_.push_back(13);
  } else if (b == 0x7F || b == 0x08) {
    keys_.push_back(8);
  } else if (b == 0) {
    // Ctrl-Space: a NUL would read as the start of an extended key.
  } else if (b < 0x80) {
    keys_.push_back(b);
  } else if (b >= 0xB1 && b <= 0xB9) {
    // A meta key sets the high bit of Alt-1 .. Alt-9. In UTF-8 such a lone
    // continuation byte cannot be text; in Latin-1 the signs there are given up.
    Extended(static_cast<std::uint8_t>(120 + (b - 0xB1)));
  } else if (!utf8_) {
    Char(b);  // Latin-1 is the first 256 code points
  } else if (b >= 0xC2 && b <= 0xDF) {
    utf8_code_ = b & 0x1F;
    utf8_need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_code_ = b & 0x0F;
    utf8_need_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_code_ = b & 0x07;
    utf8_need_ = 3;
  }
  // Any other byte above 127 is broken UTF-8 and dropped.
}

void KeyDecoder::Utf8(std::uint8_t b) {
  if ((b & 0xC0) != 0x80) {
    utf8_need_ = 0;  // the character broke off; the new byte stands alone
    Ground(b);
    return;
  }
  utf8_code_ = (utf8_code_ << 6) | (b & 0x3F);
  if (--utf8_need_ == 0) Char(utf8_code_);
}

void KeyDecoder::Char(char32_t code_point) {
  int ch = UnicodeToCp437(code_point);
  if (ch > 0) keys_.push_back(static_cast<std::uint8_t>(ch));
}

void KeyDecoder::Csi(std::uint8_t b) {
  if (seq_len_ < kMaxSeq) seq_[seq_len_++] = b;
  if ((b >= '0' && b <= '9') || b == ';') {
    params_.Take(static_cast<char>(b));
  } else if (b == ':') {
    params_.Take(';');  // a sub-parameter counts as a parameter of its own
  } else if (b == '[' && seq_len_ == 3) {
    state_ = State::kLinuxF;  // ESC [ [ A .. E: the Linux console's F1 to F5
  } else if ((b >= '<' && b <= '?') || (b >= 0x20 && b <= 0x2F)) {
    odd_ = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    if (!odd_) FinishCsi(b);
  } else {
    // A control byte inside a sequence: the sequence is lost, the byte counts.
    state_ = State::kGround;
    Ground(b);
  }
}

void KeyDecoder::FinishCsi(std::uint8_t final_byte) {
  int p0 = params_.Get(0);
  int modifier = params_.Get(1, 1);
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      Extended(CursorKeyScan(final_byte));
      break;
    case 'Z':
      Extended(kShiftTab);
      break;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      FunctionKey(final_byte - 'P' + 1, modifier);
      break;
    case '~':
      switch (p0) {
        case 1:
        case 7:
          Extended(kHome);
          break;
        case 2:
          Extended(kIns);
          break;
        case 3:
          Extended(kDel);
          break;
        case 4:
        case 8:
          Extended(kEnd);
          break;
        case 5:
          Extended(kPgUp);
          break;
        case 6:
          Extended(kPgDn);
          break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          FunctionKey(p0 - 10, modifier);
          break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          FunctionKey(p0 - 11, modifier);
          break;
        case 23:
        case 24:
          FunctionKey(p0 - 12, modifier);
          break;
        // rxvt and the Linux console send Shift-F3 .. Shift-F10 as F13 .. F20.
        case 25:
        case 26:
          FunctionKey(p0 - 22, 2);
          break;
        case 28:
        case 29:
          FunctionKey(p0 - 23, 2);
          break;
        case 31:
        case 32:
        case 33:
        case 34:
          FunctionKey(p0 - 24, 2);
          break;
        default:
          break;
      }
      break;
    default:
      break;  // mouse, focus and other reports mean nothing here
  }
}

void KeyDecoder::Ss3(std::uint8_t b) {
  if (seq_len_ < kMaxSeq) seq_[seq_len_++] = b;
  state_ = State::kGround;
  if (b >= '0' && b <= '9') {
    params_.Take(static_cast<char>(b));  // ESC O 2 P
    state_ = State::kSs3;
    return;
  }
  int modifier = params_.Get(0, 1);
  switch (b) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      FunctionKey(b - 'P' + 1, modifier);
      break;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      Extended(CursorKeyScan(b));
      break;
    case 'M':
      keys_.push_back(13);
      break;  // keypad Enter
    case 'j':
      keys_.push_back('*');
      break;
    case 'k':
      keys_.push_back('+');
      break;
    case 'l':
      keys_.push_back(',');
      break;
    case 'm':
      keys_.push_back('-');
      break;
    case 'n':
      keys_.push_back('.');
      break;
    case 'o':
      keys_.push_back('/');
      break;
    case 'X':
      keys_.push_back('=');
      break;
    default:
      if (b >= 'p' && b <= 'y') {
        keys_.push_back(static_cast<std::uint8_t>('0' + (b - 'p')));  // keypad digits
      } else if (b < 0x20) {
        Ground(b);
      }
      break;
  }
}

void KeyDecoder::FunctionKey(int number, int modifier) {
  // xterm's modifier is 1 + (1 shift, 2 alt, 4 control); on the PC Alt wins,
  // then Control, then Shift.
  int bits = modifier - 1;
  bool shift = bits & 1, alt = bits & 2, ctrl = bits & 4;
  if (number >= 1 && number <= 10) {
    int base = alt ? 103 : ctrl ? 93 : shift ? 83 : 58;
    Extended(static_cast<std::uint8_t>(base + number));
  } else if (number == 11 || number == 12) {
    int base = alt ? 139 : ctrl ? 137 : shift ? 135 : 133;
    Extended(static_cast<std::uint8_t>(base + number - 11));
  }
}

void KeyDecoder::FlushSequence() {
  keys_.push_back(kEsc);
  for (int i = 1; i < seq_len_; ++i) keys_.push_back(seq_[i]);
  seq_len_ = 0;
}

void KeyDecoder::Timeout() {
  switch (state_) {
    case State::kGround:
      utf8_need_ = 0;  // half a character never completes
      break;
    case State::kEscape:
      keys_.push_back(kEsc);
      break;
    case State::kCsi:
    case State::kSs3:
    case State::kLinuxF:
      FlushSequence();
      break;
  }
  state_ = State::kGround;
}

}  // namespace natter
