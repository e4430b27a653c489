// Test-only seam of the HTTP client: shortens the total time-out per request
// so that tests of a silent or stalling scanner end in seconds. The program
// never calls it; the shipped time-out is 120 seconds.
#pragma once

#include <chrono>

namespace tolvi::http::testing {

// Applies to requests sent after the call; 0 restores the shipped time-out.
void set_request_timeout(std::chrono::milliseconds timeout);

} // namespace tolvi::http::testing
