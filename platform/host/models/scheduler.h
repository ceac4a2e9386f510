// Virtual time of the simulated chip and the events scheduled in it.
//
// Events run in the order of their time, then of their scheduling (a sequence
// number), so a run is deterministic. Each event names what it can change (its
// source), and the scheduler counts the events still pending per source: the
// bus uses the count to decide whether polling a register can end only by an
// event. A deadline ends a run: passing it throws RunEnded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "platform/host/chip.h"

namespace sim {

// What an event can change: host actions, or one peripheral's registers.
enum class EventSource : std::uint8_t { kHost, kRcc, kSysTick, kUsart1, kUsart2, kUsart3 };
inline constexpr std::size_t kEventSourceCount = 6;

// The source of the events of USART n (1..3).
constexpr EventSource usart_event_source(int number) {
  return static_cast<EventSource>(static_cast<int>(EventSource::kUsart1) + number - 1);
}

// Thrown when virtual time reaches the deadline of a run; caught by
// Chip::run() and Chip::run_code().
struct RunEnded {};

class Scheduler {
 public:
  Ticks now() const { return now_; }
  Ticks deadline() const { return deadline_; }
  void set_deadline(Ticks at) { deadline_ = at; }

  // Queues `action` at `at`, or now if `at` has passed.
  void schedule(Ticks at, EventSource source, std::function<void()> action);

  bool empty() const { return events_.empty(); }
  // Events of `source` not yet run (stale ones included).
  bool has_pending(EventSource source) const;
  // True when an event is due at or before `at`.
  bool has_event_by(Ticks at) const;
  // Time of the next event; the queue must not be empty.
  Ticks next_event_at() const { return events_.top().at; }

  // Lets `duration` pass without looking at the deadline.
  void pass(Ticks duration) { now_ += duration; }
  // Throws RunEnded, time stopped at the deadline, once time has reached it.
  void check_deadline();
  // Moves time on to `at` (never back), then checks the deadline.
  void move_to(Ticks at);
  // Jumps to the next event, or to the deadline if that comes first; nothing
  // happens when no event lies ahead.
  void skip_to_next_event();
  // Lets time run out: jumps to the deadline and ends the run.
  [[noreturn]] void run_out();

  // Runs every event that is due, each seeing its own time; time then goes
  // on from where it was.
  void run_due();

 private:
  struct Event {
    Ticks at;
    std::uint64_t seq;
    EventSource source;
    std::function<void()> action;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.at != b.at ? a.at > b.at : a.seq > b.seq;
    }
  };

  Ticks now_ = 0;
  Ticks deadline_ = kNever;
  std::priority_queue<Event, std::vector<Event>, Later> events_;
  std::array<std::size_t, kEventSourceCount> pending_by_source_{};
  std::uint64_t next_seq_ = 0;
};

}  // namespace sim
