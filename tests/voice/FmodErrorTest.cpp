/*
 * Checks the engine error texts. fmodErrorText gives each named code, including the plugin's own
 * kNoEngine, a fixed text and gives any other value "Unknown error.". logFmodError writes the code
 * in lower-case hex with its text to standard output.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/voice/AudioEngine.h"

namespace vesk {
namespace {

TEST(FmodErrorTest, NamedCodesHaveTextsAndOthersAreUnknown) {
  struct Case {
    FMOD_RESULT result;
    const char* text;
  };
  const Case cases[] = {
      {FMOD_OK, "No errors."},
      {FMOD_ERR_CHANNEL_STOLEN, "The channel is no longer playing: it was stolen or it ended."},
      {kNoEngine, "No audio engine is bound."},
      {FMOD_ERR_INVALID_HANDLE, "An invalid object handle was used."},
      {FMOD_ERR_INVALID_PARAM, "An invalid parameter was passed to this function."},
      {FMOD_ERR_MEMORY, "Not enough memory or resources."},
      {-2, "Unknown error."},
      {98, "Unknown error."},
      {1000, "Unknown error."},
  };
  for (const Case& c : cases) EXPECT_STREQ(fmodErrorText(c.result), c.text) << c.result;
}

TEST(FmodErrorTest, LogsCodeInHexWithItsText) {
  testing::internal::CaptureStdout();
  logFmodError(FMOD_ERR_MEMORY);
  logFmodError(255);
  std::string out = testing::internal::GetCapturedStdout();
  // FMOD_ERR_MEMORY prints as 2b and 255 as ff, and each line ends in CR LF.
  EXPECT_NE(out.find("] FMOD error! (2b) Not enough memory or resources.\r\n"), std::string::npos);
  EXPECT_NE(out.find("] FMOD error! (ff) Unknown error.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk
