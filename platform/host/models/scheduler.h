// Virtual time of the simulated chip and the events scheduled in it.
//
// Events run in the order of their time, then of their scheduling (a sequence
// number), so a run is deterministic. Each event names what it can change (its
// source), and the scheduler counts the events still pending per source: the
// bus uses the count to decide whether polling a register can end only by an
// event. A deadline ends a run: passing it throws RunEnded.
//
// The models' events cost no allocation: an event is a function, the model it
// runs on and one word of argument (a generation, say), kept by value in a
// short list of their own, earliest first (the next tick, a byte on each
// serial line: a handful). The next one comes off the front; a new one is put
// in place from the back, where it mostly belongs already (a tick or a byte
// scheduled when the last one ends lies beyond the others). Host actions
// (std::function) wait in slots that are reused and never move, and run in
// them (only a slot number moves); their times and slot numbers
// go in a short list sorted latest first when their place is near its end
// (the sampling, a frame: due soon), else in a binary heap (a scenario's
// hundreds of actions, queued at its start). The next event is the earliest
// of the three.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/chip_types.h"
#include "platform/host/state_hash.h"

namespace simchip {

// What an event can change: host actions, or the registers of the model the
// scheduler gave the source to (Scheduler::add_source()). kNone, never
// scheduled, is what the registers no event can change name.
enum class EventSource : std::uint8_t { kHost = 0, kNone = 1 };

// Thrown when virtual time reaches the deadline of a run; caught by
// Chip::run() and Chip::run_code().
struct RunEnded {};

// What a model's event does: `run(context, argument)`.
struct EventAction {
  void (*run)(void* context, std::uint64_t argument);
  void* context;
  std::uint64_t argument = 0;
};

// An EventAction that calls `Member` on `model` with the argument.
template <auto Member, typename Model>
EventAction event_of(Model& model, std::uint64_t argument = 0) {
  return EventAction{[](void* context, std::uint64_t arg) { (static_cast<Model*>(context)->*Member)(arg); }, &model,
                     argument};
}

class Scheduler {
 public:
  Scheduler() = default;
  // It points into its own buffer.
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A new source for the events of one model; the scheduler counts the
  // pending events of as many sources as are given out.
  EventSource add_source();
  std::size_t source_count() const { return pending_by_source_.size(); }

  Ticks now() const { return now_; }
  Ticks deadline() const { return deadline_; }
  void set_deadline(Ticks at) { deadline_ = at; }

  // Queues a model's `action` at `at`, or now if `at` has passed.
  void schedule(Ticks at, EventSource source, EventAction action) { insert(std::max(at, now_), source, action); }
  // Queues a host action (source kHost) likewise.
  void schedule(Ticks at, std::function<void()>&& action);
  // Queues a model's `action` `delay` from now: a model that times its next
  // event from now (a tick, a byte) needs no test for a time that has passed.
  void schedule_in(Ticks delay, EventSource source, EventAction action) { insert(now_ + delay, source, action); }

  bool empty() const { return model_first_ == model_end_ && hosts_soon_.empty() && hosts_.empty(); }
  // Events of `source` not yet run (stale ones included).
  bool has_pending(EventSource source) const { return pending_by_source_[static_cast<std::size_t>(source)] > 0; }
  // True when an event is due at or before `at`.
  bool has_event_by(Ticks at) const { return !empty() && next_at_ <= at; }
  // True when time may pass on to `at` with nothing due on the way: no event
  // and not the deadline.
  bool quiet_until(Ticks at) const { return at < next_at_ && at < deadline_; }
  // Time of the next event; the queue must not be empty.
  Ticks next_event_at() const { return next_at_; }

  // Lets `duration` pass without looking at the deadline.
  void pass(Ticks duration) { now_ += duration; }
  // Throws RunEnded, time stopped at the deadline, once time has reached it.
  void check_deadline() {
    if (now_ >= deadline_) [[unlikely]] end_run();
  }
  // Moves time on to `at` (never back), then checks the deadline.
  void move_to(Ticks at);
  // Jumps to the next event, or to the deadline if that comes first; nothing
  // happens when no event lies ahead.
  void skip_to_next_event() {
    if (!empty()) skip_to_queued_event();
  }
  // The same with an event known to be queued (one has_pending() counts).
  void skip_to_queued_event() {
    if (next_at_ > now_) {
      now_ = std::min(next_at_, deadline_);
      check_deadline();
    }
  }
  // Lets time run out: jumps to the deadline and ends the run.
  [[noreturn]] void run_out();

  // Adds time, the deadline and the queued events to `hash`: the models'
  // with their time, source, action and argument (not the model's address:
  // the source names it, and two chips compare alike), the host actions with
  // their time, each in the order they run (their sequence numbers are not
  // state: only their order is).
  void digest(StateHash& hash) const;

  // Runs every event that is due, each seeing its own time; time then goes
  // on from where it was. True when one was due.
  bool run_due() {
    if (now_ < next_at_) [[likely]] return false;
    run_due_events();
    return true;
  }

 private:
  struct Event {
    Ticks at = kNever;
    std::uint64_t seq;
    EventAction action;
    std::uint64_t source;  // an EventSource
  };
  struct HostEvent {
    Ticks at;
    std::uint64_t seq;
    std::size_t slot;  // in host_blocks_
  };
  // The order of events: by time, ties by scheduling order; Later(a, b) when
  // a runs after b (so the heap has the earliest on top).
  struct Later {
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return a.at != b.at ? a.at > b.at : a.seq > b.seq;
    }
  };

  // A model's event at `at` (not before now). The new event has the highest
  // sequence number, so it goes after every event due at or before its own
  // time; the later ones move one place back.
  void insert(Ticks at, EventSource source, EventAction action) {
    if (model_end_ == model_room_end_) [[unlikely]] make_room();
    Event* place = model_end_++;
    for (;; --place) {
      if (place == model_first_) {
        // Only an event at the front can come before those queued.
        next_at_ = std::min(next_at_, at);
        break;
      }
      if (place[-1].at <= at) break;
      *place = place[-1];
    }
    model_end_->at = kNever;  // the end mark, one past the last
    place->at = at;
    place->seq = next_seq_++;
    place->action.run = action.run;
    place->action.context = action.context;
    place->action.argument = action.argument;
    place->source = static_cast<std::uint64_t>(source);
    ++pending_by_source_[static_cast<std::size_t>(source)];
  }

  [[noreturn]] void end_run();
  [[gnu::noinline]] void make_room();
  void update_next();
  void run_due_events();
  void run_next_host();
  void run_next_model();

  Ticks now_ = 0;
  Ticks deadline_ = kNever;
  Ticks next_at_ = kNever;  // time of the next event, kNever when empty
  // The models' events, in the order they run: model_first_ .. model_end_ - 1
  // in a buffer that is used from front to back, followed by an end mark
  // (time kNever) at model_end_: the front's time is then the next model
  // event's or kNever, with no test for an empty list. When a new event finds
  // the place before the buffer's last taken, make_room() moves the queued
  // ones to the front (or grows the buffer), so an insert needs no more than
  // that test.
  static constexpr std::size_t kModelRoom = 32;
  std::vector<Event> models_ = std::vector<Event>(kModelRoom);
  Event* model_first_ = models_.data();
  Event* model_end_ = models_.data();
  Event* model_room_end_ = models_.data() + models_.size() - 1;  // the last place is the end mark's
  // Host actions: those due soon sorted by Later (the next at the back), the
  // rest in a binary heap under Later.
  static constexpr std::size_t kSoonPlaces = 8;  // most a new action moves in the list
  std::vector<HostEvent> hosts_soon_;
  std::vector<HostEvent> hosts_;
  Ticks host_next_at_ = kNever;  // time of the next host action
  // The next host action's queue: true for hosts_soon_; one must hold some.
  bool next_host_soon() const {
    return hosts_.empty() || (!hosts_soon_.empty() && Later{}(hosts_.front(), hosts_soon_.back()));
  }
  const HostEvent& next_host() const { return next_host_soon() ? hosts_soon_.back() : hosts_.front(); }
  std::vector<std::size_t> pending_by_source_ = std::vector<std::size_t>(2);  // kHost, kNone, then add_source()'s
  std::uint64_t next_seq_ = 0;
  // Host actions by slot, in blocks that never move: an action runs in its
  // slot while it schedules others into new blocks.
  static constexpr std::size_t kHostBlock = 64;
  using HostBlock = std::array<std::function<void()>, kHostBlock>;
  std::vector<std::unique_ptr<HostBlock>> host_blocks_;
  std::function<void()>& host_action(std::size_t slot) { return (*host_blocks_[slot / kHostBlock])[slot % kHostBlock]; }
  void release_host_slot(std::size_t slot);
  std::vector<std::size_t> free_host_slots_;  // the first free_host_count_ are free
  std::size_t free_host_count_ = 0;
};

}  // namespace simchip
