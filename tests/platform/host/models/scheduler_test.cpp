// Virtual time and its events (platform/host/models/scheduler.h): the order
// events run in, whatever queue holds them and however full it gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "platform/host/models/scheduler.h"

namespace {

// What ran, in order: the time it ran at and the number it was scheduled as.
struct Log {
  simchip::Scheduler* scheduler = nullptr;
  std::vector<std::pair<simchip::Ticks, std::uint64_t>> ran;
  void record(std::uint64_t n) { ran.emplace_back(scheduler->now(), n); }
};

// The order the events must run in: by time, then in the order they were scheduled.
std::vector<std::pair<simchip::Ticks, std::uint64_t>> in_order(std::vector<simchip::Ticks> times) {
  std::vector<std::pair<simchip::Ticks, std::uint64_t>> expected;
  for (std::uint64_t n = 0; n < times.size(); ++n) expected.emplace_back(times[n], n);
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return expected;
}

// Model events and host actions, many more than the models' buffer first
// holds (it compacts and grows), at times with many ties, scheduled out of
// order: they run by time, ties in the order they were scheduled.
TEST(Scheduler, runs_events_by_time_then_in_the_order_they_were_scheduled) {
  simchip::Scheduler scheduler;
  const simchip::EventSource serial = scheduler.add_source();
  Log log{&scheduler, {}};
  std::vector<simchip::Ticks> times;
  std::uint64_t state = 7;
  for (std::uint64_t n = 0; n < 500; ++n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const simchip::Ticks at = 100 + (state >> 33) % 40;  // 40 distinct times
    times.push_back(at);
    if (n % 3 == 0) {
      scheduler.schedule(at, [&log, n] { log.record(n); });
    } else {
      scheduler.schedule(at, serial, simchip::event_of<&Log::record>(log, n));
    }
  }
  scheduler.move_to(1000);
  scheduler.run_due();
  EXPECT_EQ(log.ran, in_order(times));
  EXPECT_TRUE(scheduler.empty());
  EXPECT_EQ(scheduler.now(), 1000u);
}

// A model's event queued a delay from now lands where one queued at that
// time does, ties in the order they were queued; one queued at a time that
// has passed runs now.
TEST(Scheduler, queues_a_model_event_by_its_delay_as_by_its_time) {
  simchip::Scheduler scheduler;
  const simchip::EventSource serial = scheduler.add_source();
  const simchip::EventSource tick = scheduler.add_source();
  Log log{&scheduler, {}};
  scheduler.move_to(500);
  const auto record = [&](std::uint64_t n) { return simchip::event_of<&Log::record>(log, n); };
  scheduler.schedule(600, serial, record(0));
  scheduler.schedule_in(100, serial, record(1));
  scheduler.schedule_in(50, tick, record(2));
  scheduler.schedule(400, serial, record(3));
  scheduler.schedule(600, tick, record(4));
  scheduler.schedule_in(0, tick, record(5));
  scheduler.move_to(1000);
  scheduler.run_due();
  const std::vector<std::pair<simchip::Ticks, std::uint64_t>> expected{{500, 3}, {500, 5}, {550, 2},
                                                                   {600, 0}, {600, 1}, {600, 4}};
  EXPECT_EQ(log.ran, expected);
}

// Events scheduled while others run, a few at a time as a tick, a byte and
// the sampling do, beside host actions queued far ahead (a scenario's), through
// many rounds of the models' buffer: the order holds across its compaction.
TEST(Scheduler, keeps_the_order_of_events_that_schedule_the_next_as_they_run) {
  struct Chain {
    simchip::Scheduler& scheduler;
    simchip::EventSource source;
    simchip::Ticks period;
    std::uint64_t id;
    std::vector<std::tuple<simchip::Ticks, std::uint64_t>>& ran;
    int left;
    void run(std::uint64_t) {
      ran.emplace_back(scheduler.now(), id);
      if (--left > 0) scheduler.schedule(scheduler.now() + period, source, simchip::event_of<&Chain::run>(*this));
    }
  };
  simchip::Scheduler scheduler;
  const simchip::EventSource models = scheduler.add_source();
  std::vector<std::tuple<simchip::Ticks, std::uint64_t>> ran;
  // Periods with no time in common within the run (the host actions' either):
  // the order is by time alone.
  Chain tick{scheduler, models, 1000, 1, ran, 200};
  Chain byte{scheduler, models, 1041, 2, ran, 200};
  Chain other{scheduler, models, 3001, 3, ran, 60};
  for (Chain* c : {&tick, &byte, &other}) {
    scheduler.schedule(c->period, models, simchip::event_of<&Chain::run>(*c));
  }
  for (int k = 60; k > 0; --k) {  // far ahead, latest first: each goes to the front
    scheduler.schedule(3'333 * k, [&] { ran.emplace_back(scheduler.now(), 4); });
  }
  int samples = 0;
  std::function<void()> sample = [&] {
    ran.emplace_back(scheduler.now(), 5);
    if (++samples < 150) scheduler.schedule(scheduler.now() + 1'327, std::function<void()>(sample));
  };
  scheduler.schedule(1'327, std::function<void()>(sample));
  EXPECT_TRUE(scheduler.has_pending(models));
  EXPECT_TRUE(scheduler.has_pending(simchip::EventSource::kHost));
  scheduler.move_to(1'000'000);
  scheduler.run_due();
  ASSERT_EQ(ran.size(), 460u + 60u + 150u);
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  EXPECT_TRUE(scheduler.empty());
  EXPECT_FALSE(scheduler.has_pending(models));
  EXPECT_FALSE(scheduler.has_pending(simchip::EventSource::kHost));
}

// A host action runs where it was stored while it queues more actions than
// the slots then hold (new ones are made): what it captured, kept inside the
// std::function (two words, no allocation), stays intact; every action runs
// once, in order.
TEST(Scheduler, keeps_a_running_host_action_intact_while_it_queues_many_more) {
  struct Context {
    simchip::Scheduler scheduler;
    std::vector<std::pair<simchip::Ticks, std::uint64_t>> ran;
    std::uint64_t seen = 0;
  } context;
  Context* const c = &context;
  std::uint64_t tag = 4711;  // not a constant: the lambda keeps a copy
  context.scheduler.schedule(10, [c, tag] {
    for (std::uint64_t n = 0; n < 300; ++n) {
      c->scheduler.schedule(20 + n % 7, [c, n] { c->ran.emplace_back(c->scheduler.now(), n); });
    }
    c->seen = tag;  // read after the queuing
  });
  context.scheduler.move_to(100);
  context.scheduler.run_due();
  EXPECT_EQ(context.seen, tag);
  std::vector<simchip::Ticks> times;
  for (std::uint64_t n = 0; n < 300; ++n) times.push_back(20 + n % 7);
  EXPECT_EQ(context.ran, in_order(times));
  EXPECT_TRUE(context.scheduler.empty());
  EXPECT_FALSE(context.scheduler.has_pending(simchip::EventSource::kHost));
}

// A host action that throws (a run ending inside it) gives its slot back:
// the queue is left in order and later actions run, in far more rounds than
// there are slots.
TEST(Scheduler, frees_the_slot_of_a_host_action_that_throws) {
  simchip::Scheduler scheduler;
  std::vector<std::uint64_t> ran;
  for (std::uint64_t round = 0; round < 200; ++round) {
    const simchip::Ticks at = 10 * (round + 1);
    scheduler.schedule(at, [] { throw simchip::RunEnded{}; });
    scheduler.schedule(at, [&ran, round] { ran.push_back(round); });
    scheduler.move_to(at);
    EXPECT_THROW(scheduler.run_due(), simchip::RunEnded);
    EXPECT_TRUE(scheduler.has_pending(simchip::EventSource::kHost));
    scheduler.run_due();
    EXPECT_FALSE(scheduler.has_pending(simchip::EventSource::kHost));
  }
  std::vector<std::uint64_t> expected(200);
  for (std::uint64_t n = 0; n < 200; ++n) expected[n] = n;
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(scheduler.empty());
}

}  // namespace
