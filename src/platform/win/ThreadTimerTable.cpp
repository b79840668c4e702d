#include "platform/win/ThreadTimerTable.h"

#include <atomic>
#include <chrono>

#include "platform/win/Asio.h"

namespace {
std::atomic<uintptr_t> g_nextTimerId{1};
}

struct ThreadTimerTable::Entry {
  Entry(boost::asio::io_context& io, uintptr_t timerId) : timer(io), id(timerId) {}
  boost::asio::steady_timer timer;
  uintptr_t id;
  std::chrono::milliseconds period{0};
  FireFunction fire;
  bool alive = true;
  uint64_t arms = 0;  // counts the waits started, to notice a restart from inside the callback
};

ThreadTimerTable::ThreadTimerTable(boost::asio::io_context& io) : io_(io) {}

ThreadTimerTable::~ThreadTimerTable() {
  for (auto& [id, entry] : entries_) {
    entry->alive = false;
    entry->timer.cancel();
  }
}

uintptr_t ThreadTimerTable::Start(uintptr_t id, uint32_t periodMs, FireFunction fire) {
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    id = g_nextTimerId.fetch_add(1, std::memory_order_relaxed);
    found = entries_.emplace(id, std::make_shared<Entry>(io_, id)).first;
  }
  Entry& entry = *found->second;
  entry.period = std::chrono::milliseconds(periodMs);
  entry.fire = std::move(fire);
  entry.timer.expires_after(entry.period);
  Arm(found->second);
  return id;
}

bool ThreadTimerTable::Kill(uintptr_t id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) return false;
  found->second->alive = false;
  found->second->timer.cancel();
  entries_.erase(found);  // a running callback keeps its own reference
  return true;
}

void ThreadTimerTable::Arm(const std::shared_ptr<Entry>& entry) {
  // The handler holds a weak reference: the table owns its timers, and a
  // killed or destroyed timer's late completion finds nothing to call.
  std::weak_ptr<Entry> weak = entry;
  ++entry->arms;
  entry->timer.async_wait([weak](const boost::system::error_code& error) {
    std::shared_ptr<Entry> self = weak.lock();
    if (error || !self || !self->alive) return;
    // Next expiry one period after this one; a loop that fell behind skips
    // the missed periods instead of firing them in a burst.
    const auto now = std::chrono::steady_clock::now();
    auto next = self->timer.expiry() + self->period;
    if (next <= now) next = now + self->period;
    self->timer.expires_at(next);
    const uint64_t armsBefore = self->arms;
    FireFunction fire = self->fire;  // the callback may restart the timer with another function
    fire(self->id);
    // Killed, or restarted (and so re-armed) by its own callback: nothing to do.
    if (self->alive && self->arms == armsBefore) Arm(self);
  });
}
