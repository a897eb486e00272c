// The cost of one WriteBoth of a full-length text full of color codes and macros,
// to a fake line and the emulated local screen, as the chat screen's drawing does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "door/door_state.h"
#include "door/line/serial_kit.h"
#include "door/screens/color_codes.h"
#include "door/screens/output.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter {
namespace {

struct BenchDoor {
  FakeKeyboard keyboard;
  FakeClock clock;
  FakeConnection* line = nullptr;
  SerialKit kit{[this](int, int*, std::string*) -> std::unique_ptr<Connection> {
    auto connection = std::make_unique<FakeConnection>();
    line = connection.get();
    return connection;
  }};
  DoorState s;

  BenchDoor() {
    clock.SetTime(23, 59, 0);
    s.keyboard = &keyboard;
    s.clock = &clock;
    s.kit = &kit;
    kit.SioRxBuf(0, 1);
    kit.SioReset(0, 255);
    s.session.ComPort = 0;
    s.session.AnsiMode = true;
    s.session.UserName = "Jane Caller";
    s.session.Location = "Leeds, West Yorkshire";
    s.session.Node = "1";
    s.session.BaudRate = 38400;
    s.session.SessionEnd = 86400 + 3600;
  }
};

std::string MarkedUpText() {
  std::string text;
  while (text.size() < kMaxText) text += "|12Hi @H|07 from @L, |0 @T left @B|15! ";
  text.resize(kMaxText);
  return text;
}

void BM_WriteBothMarkedUpLine(benchmark::State& state) {
  BenchDoor door;
  const std::string text = MarkedUpText();
  for (auto _ : state) {
    WriteBoth(door.s, 0, text);
    door.kit.Flush();
    benchmark::DoNotOptimize(door.line->written.data());
    door.line->written.clear();
  }
}
BENCHMARK(BM_WriteBothMarkedUpLine);

void BM_ExpandMarkedUpLine(benchmark::State& state) {
  BenchDoor door;
  const std::string text = MarkedUpText();
  for (auto _ : state) {
    std::string out = ExpandMacros(door.s, ExpandColorCodes(door.s, text));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExpandMarkedUpLine);

// One typed character as a chat box shows it: cursor, color and the character.
void BM_WriteBothOneCharacter(benchmark::State& state) {
  BenchDoor door;
  for (auto _ : state) {
    WriteBoth(door.s, 0, "x");
    door.kit.Flush();
    door.line->written.clear();
  }
}
BENCHMARK(BM_WriteBothOneCharacter);

}  // namespace
}  // namespace natter

BENCHMARK_MAIN();
