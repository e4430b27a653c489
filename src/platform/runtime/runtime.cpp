#include "platform/runtime/runtime.h"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <thread>

namespace tolvi::rt {

namespace {
unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
} // namespace

Runtime::Runtime() : blocking_(std::max(4u, worker_count())) {
  for (unsigned i = 0; i < worker_count(); ++i) {
    std::thread([this] {
      auto guard = asio::make_work_guard(io_);
      io_.run();
    }).detach();
  }
}

Runtime &Runtime::shared() {
  // Never destroyed: worker threads may still run when the process exits.
  static Runtime *runtime = new Runtime();
  return *runtime;
}

} // namespace tolvi::rt
