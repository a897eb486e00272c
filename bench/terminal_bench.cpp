// The sysop's terminal: bytes sent for one typed character (target: at most 40)
// and the processor time to draw a whole 80 x 25 screen of text and colors
// (target: well under 1 ms), drawn into a pty as xterm-256color (or the terminal
// named by NATTER_BENCH_TERM, e.g. xterm for 8 colors), and the encoding step
// alone, without the pty.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/render.h"
#include "platform/console/terminal.h"
#include "platform/pc/ansi_sys.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

// A pty whose slave is the terminal under test; a thread drains the master side
// (a full pty would stop the drawing) and counts the bytes.
class PtyTerminal {
 public:
  explicit PtyTerminal(const PcConsole& console) {
    int slave = -1;
    char name[128];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave, name, nullptr, &ws) != 0) return;
    ::setenv("NATTER_CONSOLE", name, 1);
    const char* term = std::getenv("NATTER_BENCH_TERM");
    ::setenv("TERM", term != nullptr ? term : "xterm-256color", 1);
    reader_ = std::thread([this] { Read(); });
    terminal_ = Terminal::Open(console);
    ::close(slave);
  }
  ~PtyTerminal() {
    terminal_.reset();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  Terminal* get() { return terminal_.get(); }
  // The bytes sent since the last call: waits for the first of them (every
  // drawing sends some), then for the pty to go quiet.
  std::size_t Take() {
    for (int i = 0; i < 10000 && received_.load() == taken_; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::size_t seen = received_.load();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::size_t now = received_.load();
      if (now == seen) break;
      seen = now;
    }
    std::size_t n = seen - taken_;
    taken_ = seen;
    return n;
  }

 private:
  void Read() {
    char buf[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      received_ += static_cast<std::size_t>(n);
    }
  }

  int master_ = -1;
  std::unique_ptr<Terminal> terminal_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::size_t taken_ = 0;
};

// Two different full screens of text, box characters and colors in turn, so
// every cell changes every time.
void FillScreen(PcConsole& console, int frame) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      int v = row * 80 + column + frame;
      std::uint8_t ch = (v % 3 == 0) ? static_cast<std::uint8_t>(0xB0 + v % 48)
                                     : static_cast<std::uint8_t>('A' + v % 26);
      console.SetCell(row, column, ch, static_cast<std::uint8_t>((v * 7 + frame) % 128));
    }
  }
}

void BM_TypedCharacterBytes(benchmark::State& state) {
  PcConsole console;
  PtyTerminal pty(console);
  if (pty.get() == nullptr) {
    state.SkipWithError("no pty terminal");
    return;
  }
  console.SetAttribute(0x1E);
  console.ClrScr();
  pty.get()->Render();
  pty.Take();
  std::size_t bytes = 0, most = 0, count = 0;
  for (auto _ : state) {
    // A character typed into a box: drawn at the box cursor in the box color.
    int column = 10 + static_cast<int>(count % 40);
    console.SetCursor(12, column);
    console.PutGlyph(static_cast<std::uint8_t>('a' + count % 26), 0x1F);
    pty.get()->Render();
    state.PauseTiming();
    std::size_t n = pty.Take();
    state.ResumeTiming();
    bytes += n;
    most = std::max(most, n);
    ++count;
  }
  state.counters["bytes_per_char"] = static_cast<double>(bytes) / static_cast<double>(count);
  state.counters["most_bytes"] = static_cast<double>(most);
}
BENCHMARK(BM_TypedCharacterBytes)->Iterations(500);

void BM_FullScreenDraw(benchmark::State& state) {
  PcConsole console;
  PtyTerminal pty(console);
  if (pty.get() == nullptr) {
    state.SkipWithError("no pty terminal");
    return;
  }
  pty.get()->Render();
  pty.Take();
  int frame = 0;
  for (auto _ : state) {
    FillScreen(console, frame);
    ++frame;
    pty.get()->Render();
  }
  state.counters["bytes_per_screen"] =
      static_cast<double>(pty.Take()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullScreenDraw)->Unit(benchmark::kMicrosecond);

// The bytes for a full screen made from the model, with nothing written: the
// renderer's own share of BM_FullScreenDraw.
void BM_FullScreenEncode(benchmark::State& state) {
  TerminalCodes codes = XtermCodes(static_cast<ColorDepth>(state.range(0)));
  PcConsole screens[2];
  FillScreen(screens[0], 0);
  FillScreen(screens[1], 1);
  Frame frame;
  std::vector<CellUpdate> scratch;
  std::string out;
  Viewport view = FollowCursor({}, 25, 25, 80, 1, 1);
  std::size_t bytes = 0;
  int shown = 0;
  for (auto _ : state) {
    out.clear();
    EncodeRender(frame, screens[shown], view, codes, scratch, out);
    shown ^= 1;
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_screen"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullScreenEncode)
    ->Arg(static_cast<int>(ColorDepth::kSixteen))
    ->Arg(static_cast<int>(ColorDepth::kEight))
    ->Unit(benchmark::kMicrosecond);

// Real art: a full-screen logo in half blocks with color runs, drawn in turn
// with the same logo a column to the right, so every frame redraws the picture.
void BM_ArtScreenDraw(benchmark::State& state) {
  std::string source = __FILE__;
  std::string path = source.substr(0, source.rfind("/bench/")) + "/tests/fixtures/art/MMENU.ANS";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    state.SkipWithError("no art");
    return;
  }
  std::string art;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) art.append(buf, n);
  std::fclose(f);
  art = art.substr(0, art.find('\x1a'));
  PcConsole picture;
  AnsiSys device(picture);
  device.Write(art);
  std::vector<std::uint8_t> video(picture.Video(), picture.Video() + PcConsole::kVideoBytes);
  std::vector<std::uint8_t> shifted(video.size());
  for (std::size_t row = 0; row < PcConsole::kMaxRows; ++row) {
    std::uint8_t* to = &shifted[row * PcConsole::kColumns * 2];
    const std::uint8_t* from = &video[row * PcConsole::kColumns * 2];
    to[0] = ' ';
    to[1] = 7;
    std::copy(from, from + (PcConsole::kColumns - 1) * 2, to + 2);
  }

  PcConsole console;
  PtyTerminal pty(console);
  if (pty.get() == nullptr) {
    state.SkipWithError("no pty terminal");
    return;
  }
  pty.get()->Render();
  pty.Take();
  bool shown = false;
  for (auto _ : state) {
    console.RestoreVideo(shown ? shifted.data() : video.data(), video.size());
    shown = !shown;
    pty.get()->Render();
  }
  state.counters["bytes_per_screen"] =
      static_cast<double>(pty.Take()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ArtScreenDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace natter

BENCHMARK_MAIN();
