#pragma once

#include <chrono>

namespace vesk::platform {

// Whole seconds of the process clock, counted from 1 at process start so
// that 0 can mean "never". Drives the game link's silence and keep-alive
// rules. Any thread.
int processSecond();

// Tests replace the clock to step through the seconds-long rules without
// waiting; null restores the real clock.
using SecondSource = int (*)();
void setSecondSourceForTesting(SecondSource source);

// The plugin's fixed pauses of a fraction of a second (after it creates the
// game link, after a disconnect). Any thread.
void pause(std::chrono::milliseconds duration);

// Tests that connect a thousand times replace the pause, which would
// otherwise take most of their time; null restores real sleeping.
using PauseFunction = void (*)(std::chrono::milliseconds duration);
void setPauseForTesting(PauseFunction function);

}  // namespace vesk::platform
