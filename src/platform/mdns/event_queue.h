// The queue on which the service thread hands one browse its events. The
// thread pushes and finally closes it; the browsing side takes events with a
// time limit. Unbounded, so the thread never waits on a slow reader and no
// event of a browse is thrown away while its Browse is alive.
#pragma once

#include "platform/mdns/mdns.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tolvi::mdns {

class EventQueue {
public:
  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return;
      events_.push_back(std::move(event));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Queued events are still handed out after close; then nothing, at once.
  std::optional<Event> receive_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !events_.empty(); });
    if (events_.empty())
      return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool closed_ = false;
};

} // namespace tolvi::mdns
