// The serial kit's share of a caller's echo: one byte in from the far end of a pty
// or a telnet socket, the door's usual answer (cursor move, color, the character)
// gathered and flushed, and read back at the far end. Also the telnet decoder's
// speed on typed text mixed with commands.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/line/serial_kit.h"
#include "door/line/telnet_codec.h"

namespace {

using natter::SerialKit;

const std::string kEcho = "\x1b[20;5f\x1b[1;33m\x1b[40mx";

bool ReadExactly(int fd, std::size_t n) {
  char buffer[256];
  std::size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0) return false;
    ssize_t r = read(fd, buffer, sizeof buffer);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void EchoThrough(benchmark::State& state, SerialKit& kit, int far_end) {
  for (auto _ : state) {
    if (write(far_end, "x", 1) != 1) state.SkipWithError("write failed");
    int byte = kit.SioReceiveByte(0, 18);
    benchmark::DoNotOptimize(byte);
    for (char c : kEcho) kit.SioSendByte(0, static_cast<std::uint8_t>(c));
    kit.Flush();
    if (!ReadExactly(far_end, kEcho.size())) state.SkipWithError("echo lost");
  }
}

void BM_EchoOverPty(benchmark::State& state) {
  int master = -1, slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  close(slave);
  setenv("NATTER_COM1", name, 1);
  SerialKit kit;
  kit.SioRxBuf(0, 1);
  kit.SioReset(0, 255);
  EchoThrough(state, kit, master);
  kit.SioRelease(0);
  close(master);
}
BENCHMARK(BM_EchoOverPty)->UseRealTime();

void BM_EchoOverTelnetSocket(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  setenv("NATTER_COM1", ("telnet-fd:" + std::to_string(fds[0])).c_str(), 1);
  SerialKit kit;
  kit.SioRxBuf(0, 1);
  kit.SioReset(0, 255);
  EchoThrough(state, kit, fds[1]);
  kit.SioRelease(0);
  close(fds[1]);
}
BENCHMARK(BM_EchoOverTelnetSocket)->UseRealTime();

void BM_TelnetDecode(benchmark::State& state) {
  std::string raw;
  for (int i = 0; i < 64; ++i) raw += "typed text\r\n\xff\xff\xff\xfd\x01\xff\xf1";
  natter::TelnetCodec codec;
  std::string typed;
  for (auto _ : state) {
    typed.clear();
    codec.Decode(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), &typed);
    codec.TakeReplies();
    benchmark::DoNotOptimize(typed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_TelnetDecode);

}  // namespace

BENCHMARK_MAIN();
