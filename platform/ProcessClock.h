#pragma once

namespace vesk::platform {

// Whole seconds of the process clock, counted from 1 at process start so
// that 0 can mean "never". Drives the game link's silence and keep-alive
// rules. Any thread.
int processSecond();

// Tests replace the clock to step through the seconds-long rules without
// waiting; null restores the real clock.
using SecondSource = int (*)();
void setSecondSourceForTesting(SecondSource source);

}  // namespace vesk::platform
