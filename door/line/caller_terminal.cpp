// The caller's terminal layer over a line. An answer to a cursor-position request is
// ESC "[" row ";" column "R"; it is taken out only while a request is outstanding, so
// a caller's own escape sequences (arrow keys) reach the door as always.
#include "door/line/caller_terminal.h"

#include <time.h>

#include <string_view>

#include "platform/csi_params.h"

namespace natter {
namespace {

constexpr std::string_view kRequest = "\x1b[6n";
constexpr std::size_t kMaxDigits = 4;
constexpr std::size_t kMaxReports = 8;
// Raw bytes one read takes from the line at most, so a flood cannot hold the door.
constexpr int kPullLimit = 256;

std::int64_t SystemMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether held (ESC first) can still grow into an answer, and whether it is one.
enum class AnswerState { kNo, kSoFar, kDone };

AnswerState Classify(std::string_view held) {
  if (held.size() >= 2 && held[1] != '[') return AnswerState::kNo;
  std::size_t i = 2;
  for (int field = 0; field < 2; ++field) {
    std::size_t start = i;
    while (i < held.size() && IsDigit(held[i])) ++i;
    if (i - start > kMaxDigits) return AnswerState::kNo;
    if (i == held.size()) return AnswerState::kSoFar;
    if (i == start) return AnswerState::kNo;
    const char end = field == 0 ? ';' : 'R';
    if (held[i] != end) return AnswerState::kNo;
    ++i;
  }
  return i == held.size() ? AnswerState::kDone : AnswerState::kNo;
}

CursorReport ReportOf(std::string_view answer) {
  CsiParams params;
  params.Parse(answer.substr(2, answer.size() - 3));
  CursorReport report;
  report.row = params.Get(0);
  report.column = params.Get(1);
  return report;
}

}  // namespace

CallerTerminal::CallerTerminal(std::unique_ptr<Connection> line, CallerCharset charset,
                               std::function<std::int64_t()> now_ms, CallerOutput output)
    : line_(std::move(line)), charset_(charset), now_ms_(std::move(now_ms)) {
  if (!now_ms_) now_ms_ = SystemMs;
  if (output != CallerOutput::kExact)
    lean_ = std::make_unique<LeanStream>(
        output == CallerOutput::kLeanVt ? lean::Terminal::kVt : lean::Terminal::kAnsiBbs);
}

void CallerTerminal::SetCharset(CallerCharset charset) {
  // The same byte is another glyph now: what the caller's screen shows is unknown.
  if (lean_ && charset != charset_) lean_->Forget();
  charset_ = charset;
}

int CallerTerminal::ReadByte() {
  if (next_ >= typed_.size()) {
    typed_.clear();
    next_ = 0;
    Pull(true);
  }
  if (next_ >= typed_.size()) return -1;
  return static_cast<std::uint8_t>(typed_[next_++]);
}

void CallerTerminal::Pull(bool until_typed) {
  for (int i = 0; i < kPullLimit; ++i) {
    if (until_typed && next_ < typed_.size()) return;
    const int byte = line_->ReadByte();
    if (byte < 0) break;
    TakeRaw(static_cast<std::uint8_t>(byte));
  }
  // Nothing more came: what is held is given up on once it has waited long enough.
  if ((!answer_.empty() || utf8_.Open()) && now_ms_() - held_since_ >= kHoldMs) {
    ReleaseAnswer();
    std::string rest;
    utf8_.Flush(&rest);
    typed_ += rest;
  }
}

void CallerTerminal::TakeRaw(std::uint8_t byte) {
  if (!answer_.empty()) {
    answer_.push_back(static_cast<char>(byte));
    switch (Classify(answer_)) {
      case AnswerState::kSoFar:
        held_since_ = now_ms_();
        return;
      case AnswerState::kDone:
        if (reports_.size() < kMaxReports) reports_.push_back(ReportOf(answer_));
        answer_.clear();
        if (requests_ > 0) --requests_;
        return;
      case AnswerState::kNo:
        // Not an answer: all but the last byte were typed, and the last one may
        // begin something of its own.
        answer_.pop_back();
        ReleaseAnswer();
        break;
    }
  }
  if (byte == 0x1b && Armed()) {
    answer_.assign(1, '\x1b');
    held_since_ = now_ms_();
    return;
  }
  Typed(byte);
}

void CallerTerminal::Typed(std::uint8_t byte) {
  if (charset_ != CallerCharset::kUtf8) {
    typed_.push_back(static_cast<char>(byte));
    return;
  }
  if (!utf8_.Open()) held_since_ = now_ms_();
  utf8_.Take(byte, &typed_);
}

void CallerTerminal::ReleaseAnswer() {
  std::string held;
  held.swap(answer_);
  for (char c : held) Typed(static_cast<std::uint8_t>(c));
}

bool CallerTerminal::Armed() const {
  return requests_ > 0 && now_ms_() - requested_at_ < kAnswerWindowMs;
}

std::vector<CursorReport> CallerTerminal::TakeCursorReports() {
  Pull(false);
  std::vector<CursorReport> taken;
  taken.swap(reports_);
  return taken;
}

void CallerTerminal::WatchRequests(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == kRequest[request_match_]) {
      if (++request_match_ < kRequest.size()) continue;
      request_match_ = 0;
      if (!Armed()) requests_ = 0;  // earlier requests nobody answered are given up
      ++requests_;
      requested_at_ = now_ms_();
    } else {
      request_match_ = c == kRequest[0] ? 1 : 0;
    }
  }
}

bool CallerTerminal::Write(const std::uint8_t* data, std::size_t size, int timeout_ms) {
  if (lean_) {
    lean_out_.clear();
    lean_->Take(std::string_view(reinterpret_cast<const char*>(data), size), &lean_out_);
    data = reinterpret_cast<const std::uint8_t*>(lean_out_.data());
    size = lean_out_.size();
  }
  WatchRequests(data, size);
  bool sent;
  if (charset_ != CallerCharset::kUtf8) {
    sent = line_->Write(data, size, timeout_ms);
  } else {
    encoded_.clear();
    Cp437ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size), &encoded_);
    sent = line_->Write(reinterpret_cast<const std::uint8_t*>(encoded_.data()), encoded_.size(),
                        timeout_ms);
  }
  // Bytes the caller never got leave the lean model behind the screen.
  if (!sent && lean_) lean_->Forget();
  return sent;
}

bool CallerTerminal::Carrier() {
  // What the caller sent before hanging up is still theirs to deliver.
  return line_->Carrier() || next_ < typed_.size();
}

}  // namespace natter
