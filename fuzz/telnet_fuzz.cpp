// Fuzzes the telnet layer with arbitrary bytes from a client: it may not crash, may
// not give the door more bytes than arrived, and may give a 255 only for an escaped
// one. The same bytes sent by the door must come back through a fresh decoder as
// they were, with only a client's CR LF and CR NUL shortened to CR.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/line/telnet_codec.h"

namespace {

std::size_t EscapedIacs(const std::uint8_t* data, std::size_t size) {
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xff && data[i + 1] == 0xff) {
      ++pairs;
      ++i;
    }
  }
  return pairs;
}

std::string WithoutLineEndPadding(const std::uint8_t* data, std::size_t size) {
  std::string out;
  bool after_cr = false;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (after_cr && (c == '\n' || c == '\0')) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using natter::TelnetCodec;
  if (size == 0) return 0;
  const bool offer = (data[0] & 1) != 0;
  const std::size_t split = size > 1 ? data[0] % size : 0;

  TelnetCodec codec;
  if (offer) codec.OfferCharacterMode();
  std::string typed;
  codec.Decode(data, split, &typed);
  codec.Decode(data + split, size - split, &typed);
  codec.TakeReplies();
  std::size_t iacs = 0;
  for (char c : typed) iacs += static_cast<std::uint8_t>(c) == 0xff;
  if (typed.size() > size || iacs > EscapedIacs(data, size)) __builtin_trap();

  TelnetCodec sender, receiver;
  std::string raw, back;
  sender.Encode(data, size, &raw);
  receiver.Decode(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), &back);
  if (back != WithoutLineEndPadding(data, size) || !receiver.TakeReplies().empty())
    __builtin_trap();
  return 0;
}
