// The queue on which the service thread hands one browse its events. The
// thread pushes and finally closes it; the browsing side takes events with a
// time limit. The thread never waits on a slow reader, and the queue is
// bounded: a newer resolution of a service replaces the one still queued
// (only the latest state of a service matters), and a full queue makes room
// by dropping its oldest event that is not a resolution.
#pragma once

#include "platform/mdns/mdns.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvi::mdns {

// Rung on every push and close of the queues of one service.
class EventBell {
public:
  void ring() {
    {
      std::lock_guard lock(mutex_);
      ++rung_;
    }
    ready_.notify_all();
  }
  std::uint64_t mark() {
    std::lock_guard lock(mutex_);
    return rung_;
  }
  void wait_after(std::uint64_t mark, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return rung_ != mark; });
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t rung_ = 0;
};

class EventQueue {
public:
  static constexpr std::size_t max_events = 1024;

  explicit EventQueue(std::shared_ptr<EventBell> bell = std::make_shared<EventBell>())
      : bell_(std::move(bell)) {}

  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return;
      if (!replace_resolution(event)) {
        if (events_.size() >= max_events && !drop_oldest_other())
          return; // all resolutions of different services: the newest waits for the next one
        events_.push_back(std::move(event));
      }
    }
    ready_.notify_one();
    bell_->ring();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    bell_->ring();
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
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

private:
  bool replace_resolution(Event &event) {
    auto *fresh = std::get_if<ServiceResolved>(&event);
    if (!fresh)
      return false;
    for (auto &queued : events_) {
      auto *old = std::get_if<ServiceResolved>(&queued);
      if (old && old->service.fullname == fresh->service.fullname) {
        *old = std::move(*fresh);
        return true;
      }
    }
    return false;
  }
  bool drop_oldest_other() {
    auto other = std::find_if(events_.begin(), events_.end(), [](const Event &e) {
      return !std::holds_alternative<ServiceResolved>(e);
    });
    if (other == events_.end())
      return false;
    events_.erase(other);
    return true;
  }

  std::shared_ptr<EventBell> bell_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool closed_ = false;
};

} // namespace tolvi::mdns
