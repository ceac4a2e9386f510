#include "scheduler.h"

#include <algorithm>

namespace sim {

void Scheduler::schedule(Ticks at, EventSource source, std::function<void()> action) {
  events_.push(Event{std::max(at, now_), next_seq_++, source, std::move(action)});
  ++pending_by_source_[static_cast<std::size_t>(source)];
}

bool Scheduler::has_pending(EventSource source) const {
  return pending_by_source_[static_cast<std::size_t>(source)] > 0;
}

bool Scheduler::has_event_by(Ticks at) const { return !events_.empty() && events_.top().at <= at; }

void Scheduler::check_deadline() {
  if (now_ >= deadline_) {
    now_ = deadline_;
    throw RunEnded{};
  }
}

void Scheduler::move_to(Ticks at) {
  now_ = std::max(now_, at);
  check_deadline();
}

void Scheduler::skip_to_next_event() {
  if (!events_.empty() && events_.top().at > now_) {
    now_ = std::min(events_.top().at, deadline_);
    check_deadline();
  }
}

void Scheduler::run_out() {
  now_ = deadline_;
  throw RunEnded{};
}

void Scheduler::run_due() {
  while (!events_.empty() && events_.top().at <= now_) {
    Event event = events_.top();
    events_.pop();
    --pending_by_source_[static_cast<std::size_t>(event.source)];
    const Ticks resume = now_;
    now_ = event.at;
    event.action();
    now_ = std::max(now_, resume);
  }
}

}  // namespace sim
