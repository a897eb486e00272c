// What the caller's terminal adds to a line: its character set (the door's code page
// 437 bytes as UTF-8 and the caller's UTF-8 back, for a UTF-8 terminal), its
// answers to the door's cursor-position requests, which are taken out of what the
// caller types, and, with the lean output, only what changes its screen sent. It wraps the
// connection under it, beside the telnet layer: the door's bytes are turned into UTF-8 before
// telnet encodes them, and the caller's are turned back after telnet decoded them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/line/caller_charset.h"
#include "door/line/lean_stream.h"
#include "door/line/serial_kit.h"

namespace natter {

class CallerTerminal final : public Connection {
 public:
  // A request's answer is swallowed if it comes within this long of the request.
  static constexpr std::int64_t kAnswerWindowMs = 5000;
  // A begun answer or UTF-8 character whose next byte does not come within this long
  // is what the caller typed after all.
  static constexpr std::int64_t kHoldMs = 500;

  // now_ms: a monotonic clock in milliseconds (the system's when empty).
  CallerTerminal(std::unique_ptr<Connection> line, CallerCharset charset,
                 std::function<std::int64_t()> now_ms = {},
                 CallerOutput output = CallerOutput::kExact);

  int ReadByte() override;
  bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) override;
  bool Carrier() override;
  // A UTF-8 caller's character takes up to three bytes of the line's room.
  std::size_t Room() const override {
    const std::size_t room = line_->Room();
    return charset_ == CallerCharset::kUtf8 ? room / 3 : room;
  }
  bool Drain(int timeout_ms) override { return line_->Drain(timeout_ms); }
  int WriteFd() const override { return line_->WriteFd(); }
  bool InputLikely() const override { return next_ < typed_.size() || line_->InputLikely(); }
  bool InputHeld() const override { return line_->InputHeld(); }
  int CarrierWakeMs() const override { return line_->CarrierWakeMs(); }
  void SetHandshake(bool on) override { line_->SetHandshake(on); }
  void DropDtr() override { line_->DropDtr(); }
  void RaiseDtr() override { line_->RaiseDtr(); }
  void Release() override { line_->Release(); }
  int PollFd() const override { return line_->PollFd(); }
  bool HasBuffered() const override { return next_ < typed_.size() || line_->HasBuffered(); }
  void Polled(short revents) override { line_->Polled(revents); }
  CallerCharset Charset() const override { return charset_; }
  void SetCharset(CallerCharset charset) override;
  std::vector<CursorReport> TakeCursorReports() override;

 private:
  // Reads what the line has now (a bounded amount) into typed_, answers taken out.
  void Pull(bool until_typed);
  void TakeRaw(std::uint8_t byte);
  void Typed(std::uint8_t byte);
  void ReleaseAnswer();
  bool Armed() const;
  void WatchRequests(const std::uint8_t* data, std::size_t size);

  std::unique_ptr<Connection> line_;
  CallerCharset charset_;
  std::function<std::int64_t()> now_ms_;

  std::string typed_;  // what the caller typed, ready for the door
  std::size_t next_ = 0;
  Utf8Decoder utf8_;
  std::string answer_;  // the begun answer held back
  std::int64_t held_since_ = 0;
  int requests_ = 0;  // requests sent whose answers have not come
  std::int64_t requested_at_ = 0;
  std::size_t request_match_ = 0;  // bytes of a request seen at the end of the last write
  std::vector<CursorReport> reports_;
  std::unique_ptr<LeanStream> lean_;  // null for the exact stream
  std::string lean_out_;
  std::string encoded_;
};

}  // namespace natter
