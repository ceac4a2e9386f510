/*
 * Condenses a run's trace into a RunDigest. read_digest() parses one JSON record a line and passes
 * it by its kind to DigestBuilder, whose methods each move the end time on and then add what their
 * kind contributes. Code that has the events at hand can call the same builder directly, without a
 * trace file.
 */
#include "sim/campaign/run_digest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "sim/campaign/names.h"

namespace campaign {

namespace {

// In the order of the Output enumerators: the index is the value, both ways.
constexpr std::array<std::string_view, kOutputCount> kOutputNames = {"pump", "coarse", "fine", "blowout", "lamp"};

}  // namespace

std::optional<Output> output_named(std::string_view name) { return value_named<Output>(kOutputNames, name); }

std::string_view name_of(Output output) { return kOutputNames[static_cast<int>(output)]; }

void DigestBuilder::command(std::uint64_t t_us) {
  record(t_us);
  d_.last_activity_us = t_us;
}

void DigestBuilder::tank(std::uint64_t t_us, double litres) {
  record(t_us);
  d_.final_litres = litres;
  d_.peak_litres = std::max(d_.peak_litres, litres);
}

void DigestBuilder::reset(std::uint64_t t_us) {
  record(t_us);
  d_.resets.push_back(t_us);
}

void DigestBuilder::pin(std::uint64_t t_us, std::string_view name, bool value) {
  record(t_us);
  // Power-on levels count towards the end time but are no changes.
  if (t_us == 0) return;
  if (name == "key") {
    // A key change is not controller activity, so last_activity_us stays as it is; a name that is
    // neither the key nor an output adds nothing more.
    d_.key.push_back(KeyChange{t_us, !value});  // the pressed key pulls its line low
  } else if (const auto out = output_named(name)) {
    d_.outputs.push_back(OutputChange{t_us, *out, value});
    d_.last_activity_us = t_us;
  }
}

RunDigest read_digest(std::istream& trace) {
  DigestBuilder d;
  std::string line;
  std::size_t number = 0;
  while (std::getline(trace, line)) {
    // Blank lines are counted too, so that the number in the error matches the file.
    ++number;
    if (line.empty()) continue;
    const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object() || !r.contains("t_us") || !r.contains("kind")) {
      throw std::runtime_error("trace line " + std::to_string(number) + " is no record");
    }
    const std::uint64_t t = r["t_us"].get<std::uint64_t>();
    const std::string kind = r["kind"].get<std::string>();
    if (kind == "cmd") {
      d.command(t);
    } else if (kind == "tank") {
      d.tank(t, r["litres"].get<double>());
    } else if (kind == "reset") {
      d.reset(t);
    } else if (kind == "pin") {
      d.pin(t, r["name"].get<std::string>(), r["value"].get<int>() != 0);
    } else {
      // Other kinds only move the end of the run.
      d.record(t);
    }
  }
  return d.take();
}

RunDigest read_digest_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the trace " + path);
  return read_digest(in);
}

}  // namespace campaign
