#include "scheduler.h"

#include <algorithm>
#include <utility>

namespace sim {

void Scheduler::update_next() {
  next_at_ = kNever;
  if (model_count_ != 0) next_at_ = models_[model_count_ - 1].at;
  if (!hosts_.empty()) next_at_ = std::min(next_at_, hosts_.front().at);
}

// The new event has the highest sequence number, so it goes in front of every
// event due at or before its own time; those move one place towards the end.
// A new event mostly lies beyond the one or two queued, so few move.
void Scheduler::schedule_model(Ticks at, EventSource source, void (*run)(void*, std::uint64_t), void* context,
                               std::uint64_t argument) {
  if (model_count_ == models_.size()) [[unlikely]] make_room();
  at = std::max(at, now_);
  Event* const first = models_.data();
  Event* place = first + model_count_++;
  for (; place != first && place[-1].at <= at; --place) *place = place[-1];
  place->at = at;
  place->seq = next_seq_++;
  place->action.run = run;
  place->action.context = context;
  place->action.argument = argument;
  place->source = static_cast<std::uint64_t>(source);
  ++pending_by_source_[static_cast<std::size_t>(source)];
  next_at_ = std::min(next_at_, at);
}

void Scheduler::make_room() { models_.resize(2 * models_.size() + 8); }

void Scheduler::schedule(Ticks at, std::function<void()> action) {
  std::size_t slot = 0;
  if (free_host_slots_.empty()) {
    slot = host_actions_.size();
    host_actions_.push_back(std::move(action));
  } else {
    slot = free_host_slots_.back();
    free_host_slots_.pop_back();
    host_actions_[slot] = std::move(action);
  }
  const HostEvent event{std::max(at, now_), next_seq_++, slot};
  hosts_.push_back(event);
  std::push_heap(hosts_.begin(), hosts_.end(), Later{});
  ++pending_by_source_[static_cast<std::size_t>(EventSource::kHost)];
  next_at_ = std::min(next_at_, event.at);
}

void Scheduler::end_run() {
  now_ = deadline_;
  throw RunEnded{};
}

void Scheduler::move_to(Ticks at) {
  now_ = std::max(now_, at);
  check_deadline();
}

void Scheduler::run_out() {
  now_ = deadline_;
  throw RunEnded{};
}

// Each event sees its own time; the queues are up to date before it runs, as
// it may schedule others.
void Scheduler::run_next_model() {
  const Event& next = models_[--model_count_];
  const Ticks at = next.at;
  const EventAction action = next.action;
  --pending_by_source_[next.source];
  update_next();
  now_ = at;
  action.run(action.context, action.argument);
}

// The action leaves its slot before it runs: it may schedule others into it.
void Scheduler::run_next_host() {
  std::pop_heap(hosts_.begin(), hosts_.end(), Later{});
  const HostEvent event = hosts_.back();
  hosts_.pop_back();
  --pending_by_source_[static_cast<std::size_t>(EventSource::kHost)];
  update_next();
  std::function<void()> action = std::move(host_actions_[event.slot]);
  host_actions_[event.slot] = nullptr;
  free_host_slots_.push_back(event.slot);
  now_ = event.at;
  action();
}

void Scheduler::run_due_events() {
  while (!empty() && next_at_ <= now_) {
    const Ticks resume = now_;
    // The earlier of the two; at the same time, the one scheduled first.
    if (model_count_ == 0 || (!hosts_.empty() && Later{}(models_[model_count_ - 1], hosts_.front()))) {
      run_next_host();
    } else {
      run_next_model();
    }
    now_ = std::max(now_, resume);
  }
}

}  // namespace sim
