// Test-only seam of the scan job: shortens the one-second pause after a
// "busy" reply so that tests of long busy runs end quickly. The program never
// calls it.
#pragma once

#include <chrono>

namespace tolvi::scanner::testing {

// Applies to pauses that start after the call; 0 restores one second.
void set_busy_pause(std::chrono::milliseconds pause);

} // namespace tolvi::scanner::testing
