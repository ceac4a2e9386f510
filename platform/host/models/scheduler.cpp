#include "scheduler.h"

#include <algorithm>
#include <utility>

namespace sim {

Scheduler::Event Scheduler::pop_model() {
  const Event event = models_.back();
  models_.pop_back();
  --pending_by_source_[static_cast<std::size_t>(event.source)];
  update_next();
  return event;
}

Scheduler::Event Scheduler::pop_host() {
  std::pop_heap(hosts_.begin(), hosts_.end(), Later{});
  const Event event = hosts_.back();
  hosts_.pop_back();
  --pending_by_source_[static_cast<std::size_t>(event.source)];
  update_next();
  return event;
}

void Scheduler::update_next() {
  next_at_ = kNever;
  if (!models_.empty()) next_at_ = models_.back().at;
  if (!hosts_.empty()) next_at_ = std::min(next_at_, hosts_.front().at);
}

void Scheduler::schedule(Ticks at, EventSource source, EventAction action) {
  const Event event{std::max(at, now_), next_seq_++, action, source};
  if (source == EventSource::kHost) {
    hosts_.push_back(event);
    std::push_heap(hosts_.begin(), hosts_.end(), Later{});
  } else {
    models_.insert(std::upper_bound(models_.begin(), models_.end(), event, Later{}), event);
  }
  ++pending_by_source_[static_cast<std::size_t>(source)];
  update_next();
}

void Scheduler::schedule(Ticks at, std::function<void()> action) {
  std::uint64_t slot = 0;
  if (free_host_slots_.empty()) {
    slot = host_actions_.size();
    host_actions_.push_back(std::move(action));
  } else {
    slot = free_host_slots_.back();
    free_host_slots_.pop_back();
    host_actions_[slot] = std::move(action);
  }
  schedule(at, EventSource::kHost, EventAction{&Scheduler::run_host_action, this, slot});
}

// The action leaves its slot before it runs: it may schedule others into it.
void Scheduler::run_host_action(void* scheduler, std::uint64_t slot) {
  Scheduler& self = *static_cast<Scheduler*>(scheduler);
  std::function<void()> action = std::move(self.host_actions_[slot]);
  self.host_actions_[slot] = nullptr;
  self.free_host_slots_.push_back(slot);
  action();
}

void Scheduler::end_run() {
  now_ = deadline_;
  throw RunEnded{};
}

void Scheduler::move_to(Ticks at) {
  now_ = std::max(now_, at);
  check_deadline();
}

void Scheduler::skip_to_next_event() {
  if (!empty() && next_at_ > now_) {
    now_ = std::min(next_at_, deadline_);
    check_deadline();
  }
}

void Scheduler::run_out() {
  now_ = deadline_;
  throw RunEnded{};
}

void Scheduler::run_due_events() {
  while (!empty() && next_at_ <= now_) {
    // The earlier of the two tops; at the same time, the one scheduled first.
    const bool host = models_.empty() || (!hosts_.empty() && Later{}(models_.back(), hosts_.front()));
    const Event event = host ? pop_host() : pop_model();
    const Ticks resume = now_;
    now_ = event.at;
    event.action.run(event.action.context, event.action.argument);
    now_ = std::max(now_, resume);
  }
}

}  // namespace sim
