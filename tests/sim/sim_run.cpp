/*
 * Runs a scenario on the simulator with the trace, the optional VCD and the summary attached as
 * sinks, then turns the trace's JSON lines into typed records. The trace file is the only link
 * between the two halves: run_scenario writes it, read_trace parses it, commands and pin_changes
 * pick records by kind, and fill_steps works on the list that commands gives.
 */
#include "tests/sim/sim_run.h"
#include "sim/firmware_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/host/chip.h"
#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/summary.h"
#include "sim/trace.h"

namespace simtest {

std::string temp_path(std::string_view tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "sim";
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would act as directories in the path:
    // "Table/SerialDeviceRate" becomes "Table_SerialDeviceRate".
    if (c == '/') c = '_';
  }
  return ::testing::TempDir() + name + "." + std::string(tag);
}

std::string run_scenario(std::string_view scenario, const std::string& trace_path, const std::string& vcd_path,
                         bool vcd_values, simchip::CpuCore* core,
                         const std::function<void(const sim::Summary&)>& inspect) {
  sim::Simulation simulation(sim::Scenario::parse(scenario, "test.scn"));
  sim::OutputFile trace_file(trace_path);
  sim::JsonlTrace trace(trace_file, sim::RunInfo{"test.scn", std::string(sim::firmware_build())});
  simulation.add_sink(&trace);
  // Declared outside the `if` because the simulation is given a pointer to the sink, which must
  // still exist during the run.
  std::optional<sim::OutputFile> vcd_file;
  std::optional<sim::VcdTrace> vcd;
  if (!vcd_path.empty()) {
    vcd_file.emplace(vcd_path);
    vcd.emplace(*vcd_file, vcd_values);
    simulation.add_sink(&*vcd);
  }
  sim::Summary summary(simulation);
  simulation.add_sink(&summary);
  if (core != nullptr) {
    simulation.run(*core);
  } else {
    simulation.run(firmware_main);
  }
  if (inspect) inspect(summary);
  return summary.text();
}

std::vector<Json> run_scenario_trace(std::string_view scenario) {
  const std::string path = temp_path("trace.jsonl");
  run_scenario(scenario, path);
  return read_trace(path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A file that can't be opened gives an empty list; a line that is not complete JSON throws.
std::vector<Json> read_trace(const std::string& path) {
  std::vector<Json> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) events.push_back(Json::parse(line));
  return events;
}

std::vector<Command> commands(const std::vector<Json>& trace) {
  std::vector<Command> out;
  for (const Json& e : trace) {
    if (e["kind"] == "cmd") out.push_back({e["t_us"], e["end_us"], e["text"]});
  }
  return out;
}

std::vector<PinChange> pin_changes(const std::vector<Json>& trace, std::string_view name) {
  std::vector<PinChange> out;
  for (const Json& e : trace) {
    if (e["kind"] == "pin" && e["name"] == name) out.push_back({e["t_us"], e["value"]});
  }
  return out;
}

std::optional<int> value_of(const Command& c, std::string_view name) {
  const std::string prefix = std::string(name) + ".val=";
  // With ".val=" in the prefix, "fuellstand" does not match a "fuellstandn.txt=" command.
  if (!c.text.starts_with(prefix)) return std::nullopt;
  return std::stoi(c.text.substr(prefix.size()));
}

std::optional<int> level_text_of(const Command& c) {
  const std::string prefix = "fuellstandn.txt=\"";
  if (!c.text.starts_with(prefix) || !c.text.ends_with(" l\"")) return std::nullopt;
  // stoi stops at the blank, so "12 l" gives 12.
  return std::stoi(c.text.substr(prefix.size()));
}

std::vector<FillStep> fill_steps(const std::vector<Command>& cmds) {
  std::vector<FillStep> out;
  // Adding to i, not subtracting from size(), keeps lists shorter than five from wrapping round.
  for (std::size_t i = 0; i + 4 < cmds.size(); ++i) {
    if (value_of(cmds[i], "pumpeInd") != 100) continue;
    const auto fine = value_of(cmds[i + 1], "feinInd");
    const auto coarse = value_of(cmds[i + 2], "grobInd");
    const auto level = level_text_of(cmds[i + 3]);
    const auto bar = value_of(cmds[i + 4], "fuellstand");
    // The five commands must be adjacent and in this order. The tests are for presence, so a value
    // of 0 still counts.
    if (fine && coarse && level && bar) out.push_back({cmds[i].t_us, *fine, *coarse, *level, *bar});
  }
  return out;
}

}  // namespace simtest
