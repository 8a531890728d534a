/*
 * Tests the distance rolloff callback that the engine calls for each channel. The fixture binds a
 * simulated engine, starts two channels and maps only the first one to client 5. distanceRolloff
 * then treats that channel as a known speaker and the other as unknown. Each evaluation on the
 * known speaker logs one Amplitude line from its wave data, which the log capture collects.
 */
#include "plugin/voice/DistanceRolloff.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plugin/voice/ChannelClientMap.h"
#include "tests/support/BoundEngine.h"
#include "tests/support/LogCapture.h"

namespace vesk {
namespace {

class DistanceRolloffTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so speaker_ already exists when it is mapped; the
  // destructor clears the shared map so no mapping reaches the next test.
  DistanceRolloffTest() {
    std::lock_guard<std::mutex> guard(channelClientLock());
    channelClientMap().set(speaker_, 5);
  }
  ~DistanceRolloffTest() override {
    std::lock_guard<std::mutex> guard(channelClientLock());
    channelClientMap().clear();
  }

  // Passes the raw handle, the way the engine calls the callback.
  static float gain(FMOD::Channel* channel, float distance) { return distanceRolloff(channel->handle(), distance); }

  test::LogCapture log_;
  test::BoundEngine engine_;
  FMOD::Channel* speaker_ = sim::startChannel(engine_.system(), 1);
  FMOD::Channel* other_ = sim::startChannel(engine_.system(), 2);
};

TEST_F(DistanceRolloffTest, AKnownSpeakerFollowsTheStepCurveWithoutInterpolation) {
  struct Case {
    float distance;
    float gain;
  };
  // Gains fall in steps: 5 still gives 1.0 while 5.01 already gives 0.9, and from 78 on the gain
  // is 0, with no blend between points.
  const Case cases[] = {
      {-3.0f, 1.0f},   {0.0f, 1.0f},   {3.0f, 1.0f},    {5.0f, 1.0f},   {5.01f, 0.9f},    {10.0f, 0.9f},
      {12.0f, 0.7f},   {20.0f, 0.1f},  {30.0f, 0.04f},  {40.0f, 0.02f}, {55.0f, 0.012f},  {70.0f, 0.011f},
      {78.0f, 0.0f},   {80.05f, 0.0f}, {1000.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(gain(speaker_, c.distance), c.gain) << c.distance;
  EXPECT_EQ(log_.countStartingWith("Amplitude: "), static_cast<int>(std::size(cases)));
}

TEST_F(DistanceRolloffTest, OtherChannelsKeepFullGainAndANullChannelGetsNone) {
  for (float distance : {0.0f, 50.0f, 1000.0f}) EXPECT_EQ(gain(other_, distance), 1.0f) << distance;
  EXPECT_EQ(distanceRolloff(nullptr, 1.0f), 0.0f);
  EXPECT_EQ(log_.countStartingWith("Amplitude: "), 0);
}

TEST_F(DistanceRolloffTest, EachEvaluationLogsThePeakOfTheMonoMixInDecibels) {
  // Mono peak (0.5 + 0.5) / 2 at one sample; a larger negative one does not count.
  std::vector<float> left(1024, 0.0f), right(1024, 0.0f);
  left[10] = 0.5f;
  right[10] = 0.5f;
  left[20] = -0.9f;
  right[20] = -0.9f;
  sim::setWaveData(speaker_, left, right);
  gain(speaker_, 1.0f);
  sim::setWaveData(speaker_, {}, {});
  gain(speaker_, 1.0f);

  // -6.020600 is 20·log10(0.5), the peak of the mono mix at sample 10; the peak is taken over
  // signed values, so -0.9 does not count, and empty wave data logs -inf.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"Amplitude: -6.020600", "Amplitude: -inf"}));
}

TEST_F(DistanceRolloffTest, AnEngineThatRefusesTheWaveDataReadsAsSilence) {
  sim::failNext("FMOD_Channel_GetWaveData", FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(gain(speaker_, 12.0f), 0.7f);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Amplitude: -inf"});
}

TEST(CurveTest, TheDefaultCurveHoldsTwelvePointsRisingInDistance) {
  for (std::size_t i = 1; i < kCurvePoints; ++i) EXPECT_LT(defaultCurve[i - 1].distance, defaultCurve[i].distance);
  EXPECT_EQ(defaultCurve[kCurvePoints - 1].distance, 80.2f);
}

}  // namespace
}  // namespace vesk
