// The speaker backends: the WAV file read back and measured, the clock-timed
// record the sample-writing backends share, the bell and the choice of backend.
#include "platform/sound/speaker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/pc_console.h"
#include "platform/sound/backends.h"
#include "tests/fakes/fake_clock.h"
#include "tests/platform/sound/wav_probe.h"

namespace natter {
namespace {

class WavSpeakerTest : public ::testing::Test {
 protected:
  WavSpeakerTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "speaker-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    path_ = (dir_ / "page.wav").string();
  }
  ~WavSpeakerTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::unique_ptr<Speaker> Open() { return OpenSpeaker("wav:" + path_, clock_); }

  FakeClock clock_;
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(WavSpeakerTest, HoldsTheTonesAndSilencesAsPlayed) {
  auto sp = Open();
  clock_.Advance(5000);  // the caller typing a reason: not part of the sound
  const struct {
    int hertz;  // 0: NoSound
    int ms;
  } played[] = {{500, 50}, {1001, 50}, {2500, 100}, {0, 100}, {1020, 50}, {0, 0}};
  for (const auto& p : played) {
    if (p.hertz > 0) {
      sp->Sound(p.hertz);
    } else {
      sp->NoSound();
    }
    clock_.Advance(p.ms);
  }
  clock_.Advance(3000);  // after the last tone: not part of it either
  sp.reset();

  wav_probe::Wav w = wav_probe::Read(path_);
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.rate, kWavSampleRate);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_DOUBLE_EQ(w.Seconds(), 0.35);
  const std::vector<int> expected = {500, 1001, 2500, 2500, 0, 0, 1020};
  std::vector<double> heard = wav_probe::Windows(w, 50);
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t i = 0; i < heard.size(); ++i)
    EXPECT_NEAR(heard[i], expected[i], wav_probe::Tolerance(expected[i])) << "window " << i;
}

TEST_F(WavSpeakerTest, FileIsWholeAfterEveryNoSoundAndAfterASignal) {
  auto sp = Open();
  ASSERT_EQ(wav_probe::Read(path_).error, "");  // a valid empty file from the start

  sp->Sound(1000);
  clock_.Advance(100);
  sp->NoSound();
  wav_probe::Wav w = wav_probe::Read(path_);
  EXPECT_EQ(w.error, "");
  EXPECT_DOUBLE_EQ(w.Seconds(), 0.1);

  // Killed in the middle of the next tone: what was written is still described.
  sp->Sound(2000);
  clock_.Advance(50);
  sp->Sound(1001);
  clock_.Advance(20);
  sp->StopFromSignal();
  w = wav_probe::Read(path_);
  EXPECT_EQ(w.error, "");
  EXPECT_DOUBLE_EQ(w.Seconds(), 0.15);
}

TEST(ToneTimeline, LengthsDoNotDriftWhenAToneIsNoWholeNumberOfSamples) {
  FakeClock clock;
  ToneTimeline timeline(clock, 22050);  // 50 ms is 1102.5 samples
  std::int64_t total = 0;
  for (int i = 0; i < 200; ++i) {
    if (auto done = timeline.Change(i % 2 == 0 ? 500 : 1001)) total += done->samples;
    clock.Advance(50);
  }
  if (auto done = timeline.Change(0)) total += done->samples;
  EXPECT_EQ(total, 22050 * 10);
}

TEST(AudioSpeaker, PlaysAPagingRunWithoutACard) {
  FakeClock clock;
  auto sp = OpenAudioSpeaker(clock, "null");
  if (sp == nullptr) GTEST_SKIP() << "built without ALSA";
  // Tones, short and long silences (after which the card has run dry).
  for (int cycle = 1; cycle <= 20; ++cycle) {
    for (int hz = 500; hz < 3000; hz += 500) {
      sp->Sound(hz);
      clock.Advance(50);
      sp->Sound(1000 + cycle);
      clock.Advance(50);
    }
    sp->NoSound();
    clock.Advance(cycle % 5 == 0 ? 2000 : 100);
  }
  sp.reset();
  EXPECT_EQ(OpenAudioSpeaker(clock, "no-such-natter-device"), nullptr);
}

TEST(BellSpeaker, RingsOncePerRunOfTones) {
  FakeClock clock;
  PcConsole console;
  auto sp = OpenSpeaker("bell", clock, &console);
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int hz = 500; hz < 3000; hz += 500) sp->Sound(hz);
    sp->NoSound();
  }
  EXPECT_EQ(console.TakeBells(), 3);
}

TEST(OpenSpeaker, NamedBackendThatCannotOpenFallsBackToTheBell) {
  FakeClock clock;
  PcConsole console;
  const struct {
    const char* setting;
    int bells;
  } cases[] = {
      {"none", 0},
      {"wav:/nonexistent-natter-dir/page.wav", 1},
  };
  for (const auto& c : cases) {
    auto sp = OpenSpeaker(c.setting, clock, &console);
    ASSERT_NE(sp, nullptr) << c.setting;
    sp->Sound(440);
    sp->NoSound();
    EXPECT_EQ(console.TakeBells(), c.bells) << c.setting;
  }
}

bool SoundLibraryLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("libasound") != std::string::npos;
}

TEST_F(WavSpeakerTest, AMachineHasASoundDeviceWhenItsDirectoryHasAnEntry) {
  const std::filesystem::path devices = dir_ / "snd";
  EXPECT_FALSE(HasSoundDevice(devices.c_str()));  // no such directory
  std::filesystem::create_directory(devices);
  EXPECT_FALSE(HasSoundDevice(devices.c_str()));  // empty
  std::ofstream(devices / "controlC0") << "";
  EXPECT_TRUE(HasSoundDevice(devices.c_str()));
}

TEST_F(WavSpeakerTest, TheAutomaticChoiceWaitsForTheFirstToneAndLoadsNoSoundLibraryWithoutADevice) {
  if (SoundLibraryLoaded()) GTEST_SKIP() << "an earlier test in this process loaded it";
  PcConsole console;
  std::filesystem::create_directory(dir_ / "snd");
  auto sp = OpenAutomaticSpeaker(clock_, &console, (dir_ / "snd").c_str());
  // Silence before any tone and a signal's stop touch nothing.
  sp->NoSound();
  sp->StopFromSignal();
  EXPECT_EQ(console.TakeBells(), 0);
  for (int hz = 500; hz < 3000; hz += 500) sp->Sound(hz);
  sp->NoSound();
  EXPECT_FALSE(SoundLibraryLoaded());
  // No PC speaker here (a test machine's), no sound card: the bell, once a run.
  if (::access("/dev/input/by-path/platform-pcspkr-event-spkr", F_OK) != 0 && !isatty(0)) {
    EXPECT_EQ(console.TakeBells(), 1);
  }
}

}  // namespace
}  // namespace natter
