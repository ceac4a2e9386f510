#include "scheduler.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace simchip {

EventSource Scheduler::add_source() {
  if (pending_by_source_.size() > 0xFF) throw BusFault("more event sources than the scheduler can count");
  pending_by_source_.push_back(0);
  return static_cast<EventSource>(pending_by_source_.size() - 1);
}

void Scheduler::update_next() {
  next_at_ = std::min(host_next_at_, model_first_->at);  // the end mark when empty
}

// The queued events to the front; a buffer more than half full grows.
void Scheduler::make_room() {
  const auto queued = static_cast<std::size_t>(model_end_ - model_first_);
  std::copy(model_first_, model_end_, models_.data());
  if (2 * queued > models_.size()) models_.resize(2 * models_.size());
  model_first_ = models_.data();
  model_end_ = model_first_ + queued;
  model_end_->at = kNever;
  model_room_end_ = models_.data() + models_.size() - 1;
}

void Scheduler::schedule(Ticks at, std::function<void()>&& action) {
  if (free_host_count_ == 0) {
    // A new block of slots, all free (taken from the top: the lowest first).
    const std::size_t first = host_blocks_.size() * kHostBlock;
    host_blocks_.push_back(std::make_unique<HostBlock>());
    free_host_slots_.resize(first + kHostBlock);  // room for every slot: freeing one never allocates
    for (std::size_t k = kHostBlock; k > 0; --k) free_host_slots_[free_host_count_++] = first + k - 1;
  }
  const std::size_t slot = free_host_slots_[--free_host_count_];
  host_action(slot).swap(action);  // the slot is empty: no moved-from copy to destroy
  const HostEvent event{std::max(at, now_), next_seq_++, slot};
  // Its place in the list: in front of those due at or before it (the new
  // one runs after them); too far from the end, it goes in the heap.
  std::size_t place = hosts_soon_.size();
  const std::size_t farthest = place > kSoonPlaces ? place - kSoonPlaces : 0;
  while (place > farthest && hosts_soon_[place - 1].at <= event.at) --place;
  if (place == 0 || hosts_soon_[place - 1].at > event.at) {
    hosts_soon_.insert(hosts_soon_.begin() + static_cast<std::ptrdiff_t>(place), event);
  } else {
    hosts_.push_back(event);
    std::push_heap(hosts_.begin(), hosts_.end(), Later{});
  }
  ++pending_by_source_[static_cast<std::size_t>(EventSource::kHost)];
  host_next_at_ = next_host().at;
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

inline void Scheduler::release_host_slot(std::size_t slot) {
  host_action(slot) = nullptr;
  free_host_slots_[free_host_count_++] = slot;
}

// The action runs in its slot (slots never move); the slot is emptied and
// freed once it returns or throws, so actions it schedules take other slots.
void Scheduler::run_next_host() {
  HostEvent event{};
  if (next_host_soon()) {
    event = hosts_soon_.back();
    hosts_soon_.pop_back();
  } else {
    std::pop_heap(hosts_.begin(), hosts_.end(), Later{});
    event = hosts_.back();
    hosts_.pop_back();
  }
  --pending_by_source_[static_cast<std::size_t>(EventSource::kHost)];
  host_next_at_ = hosts_soon_.empty() && hosts_.empty() ? kNever : next_host().at;
  update_next();
  now_ = event.at;
  try {
    host_action(event.slot)();
  } catch (...) {
    release_host_slot(event.slot);
    throw;
  }
  release_host_slot(event.slot);
}

// The next model event, off the front; the queues are up to date before it
// runs, as it may schedule others.
inline void Scheduler::run_next_model() {
  const Event& next = *model_first_++;
  const Ticks at = next.at;
  const EventAction action = next.action;
  --pending_by_source_[next.source];
  update_next();
  now_ = at;
  action.run(action.context, action.argument);
}

// Each event sees its own time; time then goes on from the latest it was at
// (an action may move it on). Called with one due (run_due()), or with both
// queues empty and time at its end.
void Scheduler::run_due_events() {
  Ticks resume = now_;
  do {
    const Event* next = model_first_;
    // Mostly a model event comes strictly before the next host action (no
    // host action: host_next_at_ is kNever; no model event: the end mark's
    // kNever is never before it).
    if (next->at < host_next_at_) [[likely]] {
      run_next_model();
    } else if (next == model_end_) {
      if (hosts_soon_.empty() && hosts_.empty()) break;
      run_next_host();
    } else if (!hosts_soon_.empty() || !hosts_.empty()) {
      // At the same time, the one scheduled first.
      if (Later{}(*next, next_host())) run_next_host(); else run_next_model();
    } else {
      run_next_model();
    }
    resume = std::max(resume, now_);
  } while (next_at_ <= resume);
  now_ = resume;
}

void Scheduler::digest(StateHash& hash) const {
  hash.value(now_);
  hash.value(deadline_);
  hash.value(static_cast<std::uint64_t>(model_end_ - model_first_));
  for (const Event* e = model_first_; e != model_end_; ++e) {
    hash.value(e->at);
    hash.value(e->source);
    hash.value(reinterpret_cast<std::uintptr_t>(e->action.run));  // the model is the source's
    hash.value(e->action.argument);
  }
  std::vector<HostEvent> hosts = hosts_;
  hosts.insert(hosts.end(), hosts_soon_.begin(), hosts_soon_.end());
  std::sort(hosts.begin(), hosts.end(), [](const HostEvent& a, const HostEvent& b) { return Later{}(b, a); });
  hash.value(hosts.size());
  for (const HostEvent& e : hosts) hash.value(e.at);
  hash.values(std::span<const std::size_t>(pending_by_source_));
}

}  // namespace simchip
