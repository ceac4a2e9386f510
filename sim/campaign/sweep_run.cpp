/*
 * Stores and reloads the sweep's plan, and runs its points one batch at a time. run_sweep_batch
 * calls run_point for each point of its batch; that forks a child, the child calls simulate_point
 * and sends the outcome back as JSON through a pipe. The parent parses it, and the batch's records
 * go to one result file. Errors within a point travel in PointRun::error, so one bad point does
 * not stop its batch.
 */
#include "sim/campaign/sweep_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/host/emulated_core.h"
#include "platform/host/firmware_image.h"
#include "sim/campaign/files.h"
#include "sim/firmware_entry.h"
#include "sim/scenario_firmware.h"
#include "sim/simulation.h"
#include "sim/summary.h"

namespace campaign {

namespace {

// Written by save and compared by load and is_sweep_plan; a changed value makes plans already on
// disk unrecognised.
constexpr std::string_view kPlanKind = "dosing sweep";

// The tank's volume at each cycle's closing check (the plant has been run
// on to that instant for it).
class CycleEnds : public sim::EventSink {
 public:
  // Keeps a reference, so the simulation must outlive this sink.
  explicit CycleEnds(const sim::Simulation& sim) : sim_(sim) {}
  // The expectation's own result is ignored; the event merely marks the moment to read the level.
  // The generated scenario has one expect line a cycle, which gives one volume a cycle.
  void on_expectation(const sim::ExpectationResult&) override { litres_.push_back(sim::to_litres(sim_.plant().level())); }
  const std::vector<double>& litres() const { return litres_; }

 private:
  const sim::Simulation& sim_;
  std::vector<double> litres_;
};

}  // namespace

void SweepPlan::save() const {
  nlohmann::json pts = nlohmann::json::array();
  for (const Point& p : points) pts.push_back({{"id", p.id}, {"at", p.at}, {"noise_seed", p.noise_seed}});
  const nlohmann::json j = {{"kind", kPlanKind}, {"dir", dir},       {"image", image},  {"target", target},
                            {"cycles", cycles},  {"batch_size", batch_size}, {"points", pts}};
  write_file_atomically(plan_path(), j.dump(1) + "\n");
}

SweepPlan SweepPlan::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the plan " + path);
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  // is_object comes before value(), which throws on anything but an object.
  if (j.is_discarded() || !j.is_object() || j.value("kind", "") != kPlanKind) throw std::runtime_error(path + " is no sweep plan");
  try {
    SweepPlan p;
    p.dir = j.at("dir").get<std::string>();
    p.image = j.at("image").get<std::string>();
    p.target = j.at("target").get<double>();
    p.cycles = j.at("cycles").get<std::uint64_t>();
    p.batch_size = j.at("batch_size").get<std::uint64_t>();
    for (const auto& pt : j.at("points")) {
      p.points.push_back(Point{pt.at("id").get<std::uint64_t>(), pt.at("at").get<ParamValues>(),
                               pt.at("noise_seed").get<std::uint64_t>()});
    }
    // With a size of 0, run_sweep_batch would start every batch at point 0. This runtime_error is
    // not a JSON exception, so it passes the catch below unchanged.
    if (p.batch_size == 0) throw std::runtime_error("batch size 0");
    return p;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + " is no sweep plan: " + e.what());
  }
}

// A file that cannot be opened parses as discarded, so the answer is false rather than an
// exception.
bool is_sweep_plan(const std::string& path) {
  std::ifstream in(path);
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  return !j.is_discarded() && j.is_object() && j.value("kind", "") == kPlanKind;
}

// Cycles are stored as two parallel arrays: finals [121.98, 122.01] with steps [0, 3] means that
// the second cycle had 3 after-run steps.
nlohmann::json to_json(const PointRun& run) {
  std::vector<double> finals;
  std::vector<int> steps;
  for (const CycleOutcome& c : run.cycles) {
    finals.push_back(c.final_litres);
    steps.push_back(c.afterrun_steps);
  }
  return {{"id", run.id}, {"finals", finals}, {"afterrun_steps", steps}, {"error", run.error}};
}

PointRun point_run_from_json(const nlohmann::json& j) {
  try {
    PointRun run;
    run.id = j.at("id").get<std::uint64_t>();
    run.error = j.at("error").get<std::string>();
    const auto finals = j.at("finals").get<std::vector<double>>();
    const auto steps = j.at("afterrun_steps").get<std::vector<int>>();
    if (finals.size() != steps.size()) throw std::runtime_error("finals and after-run steps differ in number");
    for (std::size_t k = 0; k < finals.size(); ++k) run.cycles.push_back(CycleOutcome{finals[k], steps[k]});
    return run;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("a point's record lacks a field: ") + e.what());
  }
}

PointRun simulate_point(const Point& point, double target, std::uint64_t cycles, const std::string& image) {
  PointRun run;
  run.id = point.id;
  try {
    sim::Scenario scenario = sim::Scenario::parse(point_scenario(point, target, cycles), fmt::format("point {}", point.id));
    sim::bind_to_firmware(scenario, image);
    sim::Simulation simulation(std::move(scenario));
    sim::Summary summary(simulation);
    CycleEnds ends(simulation);
    // Both sinks must be attached before run, or they would miss the cycles.
    simulation.add_sink(&summary);
    simulation.add_sink(&ends);
    if (image.empty()) {
      simulation.run(firmware_main);
    } else {
      simchip::EmulatedCore core(simchip::FirmwareImage::load_elf(image));
      simulation.run(core);
    }
    if (summary.core_faults() > 0) run.error = fmt::format("the firmware took {} fault exceptions", summary.core_faults());
    // A shortfall replaces a fault message set above. With 30 cycles asked for, a run might report
    // "12 cycles ended and 13 started, of 30".
    if (ends.litres().size() != cycles || summary.cycles().size() != cycles) {
      run.error = fmt::format("{} cycles ended and {} started, of {}", ends.litres().size(), summary.cycles().size(), cycles);
    }
    // Cycles that did end are kept even when the run failed; one that the summary lacks gets 0
    // steps.
    for (std::size_t k = 0; k < ends.litres().size(); ++k) {
      const int steps = k < summary.cycles().size() ? summary.cycles()[k].afterrun_steps : 0;
      run.cycles.push_back(CycleOutcome{ends.litres()[k], steps});
    }
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  return run;
}

PointRun run_point(const Point& point, double target, std::uint64_t cycles, const std::string& image) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  // The child leaves through _exit, which skips static destructors and the flushing of stdio
  // buffers copied from the parent. A write may take just part of the text, hence the loop.
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = to_json(simulate_point(point, target, cycles, image)).dump();
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
      if (n <= 0) ::_exit(1);
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, otherwise read would not see the end of the data.
  // Reading must come before waitpid: a child whose text overfills the pipe blocks until someone
  // reads it.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  // Either sign of trouble, text that is no JSON or a nonzero status, becomes a record with the
  // point's id and no cycles.
  if (j.is_discarded() || exit_status_of(status) != 0) {
    PointRun failed;
    failed.id = point.id;
    failed.error = fmt::format("the point's run ended with status {}", exit_status_of(status));
    return failed;
  }
  return point_run_from_json(j);
}

void run_sweep_batch(const SweepPlan& plan, std::uint64_t batch) {
  const Batches batches = plan.batches();
  if (batch >= batches.count()) {
    throw std::runtime_error(fmt::format("batch {} does not exist (the sweep has {})", batch, batches.count()));
  }
  std::string out;
  // With a batch size of 25, batch 3 starts at point 75; items_in gives how many follow from
  // there.
  const std::uint64_t first = batch * plan.batch_size;
  for (std::uint64_t i = first; i < first + batches.items_in(batch); ++i) {
    out += to_json(run_point(plan.points[i], plan.target, plan.cycles, plan.image)).dump() + "\n";
  }
  // Written once after the last point, so a batch that stops early leaves no partial result from
  // this run.
  write_file_atomically(batches.result(batch), out);
}

}  // namespace campaign
