// Turns the bytes a real terminal sends for its keys (xterm, tmux, rxvt and Linux
// console forms) into PC keyboard codes: a character, or 0 and a scan code. It is
// fed one byte at a time and has no clock: the owner calls Timeout when no byte
// came for a short while, which is how a lone ESC is told from a sequence.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/csi_params.h"

namespace natter {

class KeyDecoder {
 public:
  // utf8: the terminal sends UTF-8; otherwise bytes above 127 are Latin-1.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  void Feed(std::uint8_t byte);
  // No further byte came in time: a pending ESC is the ESC key, and the bytes of
  // an unfinished sequence become keys of their own.
  void Timeout();
  // True while bytes wait for the rest of a sequence (Timeout would act).
  bool Pending() const { return state_ != State::kGround || utf8_need_ > 0; }

  bool HasKey() const { return !keys_.empty(); }
  std::uint8_t TakeKey();
  std::size_t KeysWaiting() const { return keys_.size(); }

 private:
  enum class State : std::uint8_t { kGround, kEscape, kCsi, kSs3, kLinuxF };
  static constexpr int kMaxSeq = 32;

  void Ground(std::uint8_t b);
  void Utf8(std::uint8_t b);
  void Csi(std::uint8_t b);
  void Ss3(std::uint8_t b);
  void FinishCsi(std::uint8_t final_byte);
  void Char(char32_t code_point);
  void Extended(std::uint8_t scan_code) {
    keys_.push_back(0);
    keys_.push_back(scan_code);
  }
  void FunctionKey(int number, int modifier);  // F1 is 1; modifier as xterm's
  void Start(State s);
  void FlushSequence();

  bool utf8_;
  State state_ = State::kGround;
  CsiParams params_;
  bool odd_ = false;  // a private marker or intermediate byte seen
  std::uint8_t seq_[kMaxSeq] = {};
  int seq_len_ = 0;
  bool last_cr_ = false;  // the byte before was a CR of its own
  char32_t utf8_code_ = 0;
  int utf8_need_ = 0;
  std::deque<std::uint8_t> keys_;
};

}  // namespace natter
