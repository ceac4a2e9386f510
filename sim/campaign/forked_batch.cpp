/*
 * Runs one batch by simulating the golden run once and forking a process for each case at the
 * instant of its fault, so the run up to that point is not repeated. The parent's simulation stays
 * the golden run, while the child injects the fault, runs on and sends its reply back as JSON
 * through a pipe. The parent waits for each child before it forks the next. Before the run, a
 * recording of the golden run can settle some cases without a fork and gives the checkpoints at
 * which a child may stop early. The results go into one file at the end.
 */
#include "sim/campaign/forked_batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "sim/campaign/batch.h"
#include "sim/campaign/event_digest.h"
#include "sim/campaign/files.h"
#include "sim/campaign/golden_record.h"
#include "sim/firmware_entry.h"
#include "sim/scenario_firmware.h"
#include "sim/simulation.h"

namespace campaign {

namespace {

// A line of a case's scenario (its fault, the operator's extra presses) as
// the simulation carries it out.
sim::Action action_at(const Plan& plan, Model model, std::uint64_t at_us, const std::string& text) {
  sim::Scenario s =
      sim::Scenario::parse(std::string(needs_image_line(model)) + scenario_time(at_us) + " " + text + "\n", plan.scenario);
  sim::bind_to_firmware(s, plan.image);
  // The caller gets the first action alone, so a text that parses to none or to several is
  // refused.
  if (s.actions.size() != 1) throw std::runtime_error("not one scenario action: " + text);
  return std::move(s.actions.front());
}

sim::Simulation make_simulation(const Plan& plan) {
  sim::Scenario scenario = sim::Scenario::parse(plan.base_text, plan.scenario);
  sim::bind_to_firmware(scenario, plan.image);
  return sim::Simulation(std::move(scenario));
}

// "13.967012 s"
std::string seconds_of(sim::Ticks t) { return fmt::format("{:.6f} s", static_cast<double>(simchip::to_us(t)) / 1e6); }

// A pipe may take only part of the text, so the rest is offered again. After an error it returns
// quietly, and the parent then fails to find a whole JSON object in what it reads.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until end of file, which comes once the write end is closed in every process that holds
// it. That is why fork_case closes the parent's copy.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// What a case's process sends back: its result, or the instant at which the
// operator presses again (the parent then forks the case once more with it).
struct Reply {
  std::optional<CaseResult> result;
  std::optional<std::uint64_t> again_us;
};

// The same object lives on in the parent and, as a copy, in each child. child_ tells them apart:
// it is empty in the parent and set in a case's process, and the callbacks and run check it before
// they act. What a child changes here is lost when it exits, so only the reply sent through the
// pipe reaches the parent.
class Worker : private sim::EventSink {
 public:
  // `cases` must outlive the worker.
  Worker(const Plan& plan, std::span<const Case> cases)
      : plan_(plan),
        cases_(cases),
        base_(CaseScenario::from_text(plan.base_text, plan.scenario)),
        golden_(read_run(plan.golden_trace(), base_)),
        sim_(make_simulation(plan)) {
    // The map orders the instants by time and keeps the given order within one instant. It holds
    // pointers into the caller's cases, not copies.
    for (const Case& c : cases) by_instant_[c.fault.at_us].push_back(&c);
  }

  // The cases' results, in the order given.
  std::vector<CaseResult> run() {
    // The recording needs a firmware image. Without one, or with both settings off, record_ stays
    // empty and the cases are all forked and run to their end.
    if ((plan_.prune || plan_.early_stop) && !plan_.image.empty()) {
      std::vector<const Case*> sorted;
      for (const auto& [at, at_instant] : by_instant_) sorted.insert(sorted.end(), at_instant.begin(), at_instant.end());
      const auto start = Clock::now();
      record_ = record_golden(plan_, sorted, plan_.prune, plan_.early_stop);
      stats_.record_seconds = seconds_since(start);
      stats_.digest_seconds = record_->digest_seconds;
      stats_.checkpoints = record_->checkpoints.size();
    }
    for (const auto& instant : by_instant_) {
      const std::uint64_t at = instant.first;
      // The instants are scheduled before the run starts, and each one calls back while the
      // simulation stands at that time.
      sim_.schedule(simchip::from_us(at), [this, at] { run_instant(at); });
    }
    // Two listeners are added: events_ collects what the digest needs, and the worker itself
    // listens for the samples used in stopping early.
    sim_.add_sink(&events_);
    sim_.add_sink(this);
    if (!plan_.image.empty()) core_ = std::make_unique<simchip::EmulatedCore>(simchip::FirmwareImage::load_elf(plan_.image));
    std::string failure;
    const auto start = Clock::now();
    try {
      if (core_) {
        sim_.run(*core_);
      } else {
        sim_.run(firmware_main);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Both parent and child come back from the simulation's run, with or without an exception. The
    // child has to leave here, or it would go on to build the parent's list of results.
    if (child_) end_child(failure);  // does not return
    stats_.golden_seconds = seconds_since(start);
    std::vector<CaseResult> out;
    for (const Case& c : cases_) {
      // A case has no entry when the golden run ended or threw before reaching its instant. It
      // still gets a result with the reason, so one result comes back for each case.
      if (const auto found = results_.find(c.id); found != results_.end()) {
        out.push_back(std::move(found->second));
        continue;
      }
      CaseResult r = new_result(c);
      r.reason = failure.empty() ? "the golden run ended before the case's instant"
                                 : "the golden run stopped before the case's instant: " + failure;
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  struct Child {
    const Case* c;
    int fd;
    // The instant of the fault or, when the operator has pressed again, of the last such press.
    std::uint64_t after_us;
    int represses;
    std::uint64_t samples = 0;     // since the fault
    std::uint64_t next_check = 1;  // the sample to compare the state at
  };

  CaseResult new_result(const Case& c) const {
    CaseResult r;
    r.c = c;
    r.replay = plan_.replay_command(c.id);
    return r;
  }

  // A RAM flip the golden run's accesses mask: it runs as the golden run.
  CaseResult pruned_result(const Case& c, std::optional<sim::Ticks> overwritten_at) const {
    CaseResult r = new_result(c);
    // No process ran, so the golden run is judged in the case's place, and the exit status is the
    // one recorded for it.
    judge(r, plan_, golden_, golden_.run);
    r.exit_status = record_->exit_status;
    r.settled = Settled::pruned;
    r.reason = overwritten_at ? fmt::format("masked without a run: the golden run writes the flipped byte at {} before it reads it",
                                            seconds_of(*overwritten_at))
                              : "masked without a run: the golden run does not access the flipped byte again";
    return r;
  }

  // The golden run is at `at_us`: every case there, each forked from here.
  void run_instant(std::uint64_t at_us) {
    // The child's copy of the simulation still holds the instants of later cases. Without this
    // return it would fork cases of its own.
    if (child_) return;
    for (const Case* c : by_instant_[at_us]) {
      if (record_) {
        if (const auto pruned = record_->pruned.find(c->id); pruned != record_->pruned.end()) {
          results_.emplace(c->id, pruned_result(*c, pruned->second));
          continue;
        }
      }
      // This scenario only collects the text for the case's file. The running simulation gets the
      // same fault and presses through fork_case.
      CaseScenario scenario = base_;
      scenario.add(c->fault.at_us, c->fault.action);
      std::vector<std::uint64_t> represses;
      for (;;) {
        // Each turn of the loop forks from the same untouched golden state. If the first child
        // answers with again_us 30000000, the second starts again at the fault's instant with that
        // press in its list, and the first child's run is thrown away.
        if (fork_case(*c, represses)) return;  // the child runs on from here
        Reply reply = wait_for_child();
        if (reply.again_us && !reply.result) {
          add_repress(scenario, base_, *reply.again_us);
          represses.push_back(*reply.again_us);
          continue;
        }
        CaseResult r = reply.result ? std::move(*reply.result) : new_result(*c);
        // A scenario file is written only for a case whose outcome is not masked, with the extra
        // presses that led to it.
        if (r.outcome != Outcome::masked) write_file_atomically(plan_.case_scenario(c->id), case_file_text(plan_, *c, scenario));
        results_.emplace(c->id, std::move(r));
        break;
      }
    }
  }

  // Forks the case's process; true in the child, which has taken the fault
  // and goes on with the run.
  bool fork_case(const Case& c, const std::vector<std::uint64_t>& represses) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Empties the stdio buffers first, so the child does not start with a copy of output the
    // parent has yet to write.
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid > 0) {
      stats_.fork_seconds += seconds_since(start);
      ++stats_.forks;
      ::close(fds[1]);
      // Hands the process id and the read end of the pipe to wait_for_child, which run_instant
      // calls next.
      pending_ = PendingChild{pid, fds[0], &c, static_cast<int>(represses.size())};
      return false;
    }
    ::close(fds[0]);
    ::alarm(kCaseTimeLimitSeconds);
    // From here on the other methods see this process as the child. The time limit set just above
    // ends it by SIGALRM if the case runs too long.
    child_ = Child{&c, fds[1], represses.empty() ? c.fault.at_us : represses.back(), static_cast<int>(represses.size())};
    try {
      // The fault is applied after the fork, so the parent's simulation never sees it.
      sim_.act_now(action_at(plan_, c.fault.model, c.fault.at_us, c.fault.action));
      for (const std::uint64_t at : represses) {
        const std::string hold = base_.hold().empty() ? "key press" : base_.hold();
        // An extra press is a release at the given instant and a new hold kRepressPause later, so
        // that the key is let go in between.
        for (const auto& [t, text] : {std::pair{at, std::string("key release")}, std::pair{at + kRepressPause, hold}}) {
          // The line is parsed now, while the closure is built, so a bad one throws inside this
          // try block and not in the middle of the run.
          sim_.schedule(simchip::from_us(t), [this, action = action_at(plan_, c.fault.model, t, text)] { sim_.act_now(action); });
        }
      }
    } catch (const std::exception& e) {
      end_child(std::string("the fault could not be injected: ") + e.what());
    }
    return true;
  }

  Reply wait_for_child() {
    const PendingChild p = *pending_;
    pending_.reset();
    const auto start = Clock::now();
    // The pipe is read to its end before the wait. In the other order a reply larger than the
    // pipe's buffer would leave the child stuck in its write and the parent stuck waiting for it.
    const std::string text = read_all(p.fd);
    ::close(p.fd);
    int status = 0;
    while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    stats_.child_seconds += seconds_since(start);
    Reply reply;
    // Parsing without exceptions turns an empty or cut-off reply into a value that is not an
    // object, which the next test sorts out.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && j.is_object()) {
      if (j.contains("again_us")) {
        reply.again_us = j["again_us"].get<std::uint64_t>();
      } else {
        reply.result = result_from_json(j.at("result"));
      }
      return reply;
    }
    CaseResult r = new_result(*p.c);
    r.represses = p.represses;
    // A child that died or sent no usable reply still yields a result. One ended by the time
    // limit, signal 14 on Linux, gets exit status 142.
    r.exit_status = exit_status_of(status);
    r.reason = WIFSIGNALED(status) ? fmt::format("the case's process was stopped by signal {} ({})", WTERMSIG(status),
                                                 strsignal(WTERMSIG(status)))
                                   : fmt::format("the case's process ended with status {}", WEXITSTATUS(status));
    reply.result = std::move(r);
    return reply;
  }

  // The case's result to the parent; the child's process ends here.
  [[noreturn]] void send(const nlohmann::json& reply) {
    // The process then leaves through _exit, which skips destructors, exit handlers and stdio
    // flushing; those belong to the parent, which still has its own copy of everything here.
    write_all(child_->fd, reply.dump());
    ::close(child_->fd);
    ::_exit(0);
  }

  // Ends a case that ran to its end or threw. A failure is reported without being judged, since
  // the run is incomplete.
  [[noreturn]] void end_child(const std::string& failure) {
    const Case& c = *child_->c;
    CaseResult r = new_result(c);
    r.represses = child_->represses;
    if (!failure.empty()) {
      r.exit_status = 1;
      r.reason = "the simulated chip stopped: " + failure;
      send({{"result", to_json(r)}});
    }
    // The digest reaches at least to the base scenario's end, even when the last event came
    // earlier.
    const RunDigest run = events_.digest(base_.end_us());
    r.exit_status = events_.exit_status();
    // This question comes before the verdict: if the operator would press again, the run so far is
    // not the whole case, and only the instant goes back.
    if (const auto again = repress_at(plan_, golden_, base_, run, child_->after_us, child_->represses)) {
      send({{"again_us", *again}});
    }
    judge(r, plan_, golden_, run);
    send({{"result", to_json(r)}});
  }

  // A case back in the golden run's state at one of its checkpoints, with
  // the same actuator history so far, goes on as the golden run did: it is
  // masked. The state is compared at the 1st, 2nd, 4th, 8th, ... sample
  // after the fault: a fault that is overwritten soon stops soon, one that
  // lasts costs a comparison for each doubling of its run.
  void on_sample(const sim::Simulation& sim) override {
    // The parent's golden run delivers samples too, and they are ignored here.
    if (!child_ || !record_ || !plan_.early_stop) return;
    if (++child_->samples != child_->next_check) return;
    child_->next_check *= 2;
    // The next check has already been moved on, so a sample without a checkpoint uses up its turn
    // and the case waits for the next doubling.
    const Checkpoint* golden = record_->at(sim.now());
    if (golden == nullptr) return;
    simchip::StateHash hash;
    if (!sim.digest(hash) || hash.digest() != golden->digest) return;
    const auto& outputs = events_.outputs();
    // An equal state does not prove an equal past: a valve may have opened and closed again. So
    // the counts and the list of output changes must match as well. The size is compared first,
    // because std::equal then looks at just that many of the golden run's outputs.
    if (outputs.size() != golden->outputs || events_.resets() != golden->resets ||
        events_.key_changes() != golden->key_changes || events_.exit_status() != golden->exit_status ||
        !std::equal(outputs.begin(), outputs.end(), golden_.run.outputs.begin())) {
      return;
    }
    CaseResult r = new_result(*child_->c);
    r.represses = child_->represses;
    // From this state the rest would repeat the golden run, so the whole golden run is judged in
    // place of the unfinished one.
    judge(r, plan_, golden_, golden_.run);
    r.exit_status = record_->exit_status;
    r.settled = Settled::stopped_early;
    r.reason = fmt::format("masked: the state was the golden run's again at {}", seconds_of(sim.now()));
    send({{"result", to_json(r)}});
  }

  using Clock = std::chrono::steady_clock;
  static double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 public:
  const WorkerStats& stats() const { return stats_; }

 private:
  // The parent's view of a forked case, kept from the fork until wait_for_child takes it; Child
  // above is the view from inside the case's process.
  struct PendingChild {
    pid_t pid;
    int fd;
    const Case* c;
    int represses;
  };

  const Plan& plan_;
  std::span<const Case> cases_;
  // Members are initialised in the order they are declared. base_ must stay above golden_, which
  // is read with its help.
  CaseScenario base_;
  Golden golden_;
  std::map<std::uint64_t, std::vector<const Case*>> by_instant_;  // by instant, in the plan's order
  std::optional<GoldenRecord> record_;
  sim::Simulation sim_;
  EventDigest events_;
  std::unique_ptr<simchip::EmulatedCore> core_;
  std::map<std::uint64_t, CaseResult> results_;  // by case id
  std::optional<PendingChild> pending_;
  std::optional<Child> child_;  // in a case's process
  WorkerStats stats_;
};

}  // namespace

// Children end inside run, so only the parent gets as far as writing. The cases are declared
// before the worker because it keeps pointers into them. The file holds one JSON line a case and
// appears under its final name only when complete.
WorkerStats run_forked_batch(const Plan& plan, std::uint64_t batch) {
  const std::vector<Case> cases = batch_cases(plan, batch);
  Worker worker(plan, cases);
  std::string out;
  for (const CaseResult& r : worker.run()) out += to_json(r).dump() + "\n";
  write_file_atomically(plan.batch_result(batch), out);
  return worker.stats();
}

}  // namespace campaign
