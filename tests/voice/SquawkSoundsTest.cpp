// The squawk files the plugin embeds are the generator's output.

#include <gtest/gtest.h>

#include <string>

#include "plugin/voice/WaveResource.h"
#include "tools/squawkgen/SquawkGenerator.h"

namespace vesk {
namespace {

// Each embedded squawk must match, byte for byte, what the generator makes for its size and on/off
// flag.
TEST(SquawkSoundsTest, TheEmbeddedSoundsAreTheGeneratedOnes) {
  struct Case {
    int resource;
    std::size_t bytes;
    bool keyOn;
  };
  for (const Case& c : {Case{kSquawkOnResource, tools::kSquawkOnBytes, true},
                        Case{kSquawkOffResource, tools::kSquawkOffBytes, false}}) {
    WaveResource embedded = findWaveResource(c.resource);
    ASSERT_NE(embedded.data, nullptr) << c.resource;
    EXPECT_TRUE(std::string(embedded.data, embedded.size) == tools::makeSquawk(c.bytes, c.keyOn))
        << "resource " << c.resource << " differs from vesk_squawkgen's output: regenerate plugin/voice/sounds";
  }
  // An id with no resource gives null data rather than failing.
  EXPECT_EQ(findWaveResource(103).data, nullptr);
}

TEST(SquawkSoundsTest, AGeneratedSquawkIsAMonoSixteenBitWaveOfTheExactSize) {
  std::string wave = tools::makeSquawk(tools::kSquawkOnBytes, true);
  // This is the length SoundLibraryTest expects of the on squawk.
  ASSERT_EQ(wave.size(), 20198u);
  // Reads a little-endian 16-bit value at byte offset at; the casts through unsigned char stop
  // sign extension of bytes above 127.
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(wave[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(wave[at + 1])) << 8;
  };
  EXPECT_EQ(wave.substr(0, 4), "RIFF");
  EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(word(20), 1u);      // PCM
  EXPECT_EQ(word(22), 1u);      // mono
  EXPECT_EQ(word(24), 44100u);  // low half of the sample rate
  EXPECT_EQ(word(34), 16u);     // bits per sample
  EXPECT_EQ(wave.substr(36, 4), "data");
}

}  // namespace
}  // namespace vesk
