// The lean stream sends, byte for byte, what it sent when the recording in
// tests/fixtures/lean was made, for a scripted chat, art and random streams. Run
// with NATTER_LEAN_RECORD=1 it records again instead: the same exact pieces, with
// what the lean stream sends for them now (for a change meant to change them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "door/line/lean_stream.h"

namespace natter {
namespace {

TEST(LeanGolden, SendsTheRecordedBytes) {
  const char* kPath = NATTER_SOURCE_DIR "/tests/fixtures/lean/golden.bin";
  std::ifstream in(kPath, std::ios::binary);
  ASSERT_TRUE(in) << "the recording is missing";
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const char* record_env = std::getenv("NATTER_LEAN_RECORD");
  const bool record = record_env != nullptr && std::string(record_env) == "1";
  std::string recording;
  std::map<int, LeanStream> streams;
  std::size_t at = 0, pieces = 0;
  while (at < data.size()) {
    const std::size_t end = data.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a record cut short at " << at;
    std::istringstream head(data.substr(at, end - at));
    at = end + 1;
    char kind = 0;
    int id = 0;
    head >> kind >> id;
    if (kind == 'N') {
      ASSERT_EQ(streams.count(id), 0u) << "stream " << id << " begun twice";
      streams[id];
      recording += "N " + std::to_string(id) + "\n";
      continue;
    }
    ASSERT_EQ(streams.count(id), 1u) << "record of an unknown stream at " << at;
    if (kind == 'F') {
      streams[id].Forget();
      recording += "F " + std::to_string(id) + "\n";
      continue;
    }
    ASSERT_EQ(kind, 'P') << "a record of no known kind at " << at;
    std::size_t exact_size = 0, lean_size = 0;
    head >> exact_size >> lean_size;
    ASSERT_TRUE(head) << "a piece's sizes unreadable at " << at;
    ASSERT_LE(at + exact_size + lean_size + 1, data.size());
    const std::string_view exact = std::string_view(data).substr(at, exact_size);
    const std::string_view recorded = std::string_view(data).substr(at + exact_size, lean_size);
    at += exact_size + lean_size + 1;
    std::string out;
    streams[id].Take(exact, &out);
    if (record) {
      recording += "P " + std::to_string(id) + " " + std::to_string(exact.size()) + " " +
                   std::to_string(out.size()) + "\n";
      recording.append(exact).append(out) += '\n';
    } else {
      ASSERT_EQ(out, recorded) << "piece " << pieces << " of stream " << id;
    }
    ++pieces;
  }
  if (record) {
    std::ofstream(kPath, std::ios::binary | std::ios::trunc) << recording;
    std::cout << "recorded " << kPath << "\n";
  }
  // The recording is all there: every stream and piece of it was played.
  EXPECT_EQ(streams.size(), 40u);
  EXPECT_EQ(pieces, 1506u);
}

}  // namespace
}  // namespace natter
