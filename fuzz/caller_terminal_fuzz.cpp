// Fuzzes the caller's terminal layer with arbitrary bytes from a caller, in either
// character set, with or without a cursor-position request outstanding: it may not
// crash, may not give the door more bytes than arrived, must give a code page 437
// caller's bytes back unchanged when nothing was asked, and must turn the door's
// bytes into UTF-8 that reads back as they were.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "door/line/caller_terminal.h"
#include "tests/fakes/fake_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size == 0) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const bool asked = (data[0] & 2) != 0;
  std::int64_t now = 0;

  auto fake = std::make_unique<FakeConnection>();
  FakeConnection* line = fake.get();
  CallerTerminal terminal(std::move(fake), utf8 ? CallerCharset::kUtf8 : CallerCharset::kCp437,
                          [&now] { return now; });
  if (asked) terminal.Write(reinterpret_cast<const std::uint8_t*>("\x1b[6n"), 4, 0);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  line->Feed(input);
  std::string typed;
  for (int round = 0; round < 2; ++round) {
    for (int b = terminal.ReadByte(); b >= 0; b = terminal.ReadByte())
      typed.push_back(static_cast<char>(b));
    now += CallerTerminal::kAnswerWindowMs;  // whatever is held is given up on
  }
  if (typed.size() > input.size()) __builtin_trap();
  if (!utf8 && !asked && typed != input) __builtin_trap();

  std::string encoded;
  Cp437ToUtf8(input, &encoded);
  Utf8Decoder decoder;
  std::string back;
  for (char c : encoded) decoder.Take(static_cast<std::uint8_t>(c), &back);
  decoder.Flush(&back);
  if (back != input) __builtin_trap();
  return 0;
}
