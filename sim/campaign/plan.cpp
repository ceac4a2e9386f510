/*
 * Splits a campaign's cases into batches, names the files each case and batch uses, and turns the
 * plan into JSON and back. save() and load() are a pair: what one writes under a key the other
 * reads back under the same key, and load() demands every key. Batches and paths are computed from
 * the loaded fields on each call, so a process that reads the same plan gets the same split and
 * the same file names.
 */
#include "sim/campaign/plan.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/campaign/files.h"

namespace campaign {

std::vector<std::uint64_t> Plan::batch_members(std::uint64_t batch) const {
  std::vector<std::uint64_t> out;
  if (forked) {
    // With 10 cases and a batch size of 4 there are 3 batches: batch 0 holds 0, 3, 6 and 9, batch
    // 1 holds 1, 4 and 7. The batch number must be below batches().
    for (std::uint64_t i = batch; i < cases.size(); i += batches()) out.push_back(i);
  } else {
    // The last batch may be short, so its end is capped at the number of cases: of 10 cases in
    // fours, batch 2 holds only 8 and 9.
    for (std::uint64_t i = batch * batch_size; i < std::min<std::uint64_t>((batch + 1) * batch_size, cases.size()); ++i) {
      out.push_back(i);
    }
  }
  return out;
}

std::string Plan::batch_result(std::uint64_t batch) const { return fmt::format("{}/batches/{}.jsonl", dir, batch); }
std::string Plan::case_scenario(std::uint64_t id) const { return fmt::format("{}/cases/{}.scn", dir, id); }
std::string Plan::case_trace(std::uint64_t id) const { return fmt::format("{}/traces/{}.jsonl", dir, id); }

std::string Plan::replay_command(std::uint64_t id) const {
  std::string command = shell_quote(sim);
  // An empty image means the built-in firmware, so the option is left out altogether.
  if (!image.empty()) command += " --image " + shell_quote(image);
  return command + " --view none --scenario " + shell_quote(case_scenario(id));
}

void Plan::save() const {
  nlohmann::json cases_json = nlohmann::json::array();
  for (const Case& c : cases) {
    // The model is stored by name, which load() maps back with model_named().
    cases_json.push_back({{"id", c.id}, {"model", name_of(c.fault.model)}, {"at_us", c.fault.at_us}, {"action", c.fault.action}});
  }
  const nlohmann::json j = {{"dir", dir},
                            {"sim", sim},
                            {"image", image},
                            {"scenario", scenario},
                            {"base_text", base_text},
                            {"margin_litres", limits.margin_litres},
                            {"tolerance_litres", limits.tolerance_litres},
                            {"repress", repress},
                            {"keep_traces", keep_traces},
                            {"forked", forked},
                            {"prune", prune},
                            {"early_stop", early_stop},
                            {"batch_size", batch_size},
                            {"cases", cases_json}};
  write_file_atomically(plan_path(), j.dump(1) + "\n");
}

Plan Plan::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the plan " + path);
  // With exceptions turned off, malformed JSON comes back as a discarded value and shares the
  // error of a top level that is no object.
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error(path + " is no campaign plan");
  try {
    Plan p;
    p.dir = j.at("dir").get<std::string>();
    p.sim = j.at("sim").get<std::string>();
    p.image = j.at("image").get<std::string>();
    p.scenario = j.at("scenario").get<std::string>();
    p.base_text = j.at("base_text").get<std::string>();
    p.limits.margin_litres = j.at("margin_litres").get<double>();
    p.limits.tolerance_litres = j.at("tolerance_litres").get<double>();
    p.repress = j.at("repress").get<bool>();
    p.keep_traces = j.at("keep_traces").get<bool>();
    p.forked = j.at("forked").get<bool>();
    p.prune = j.at("prune").get<bool>();
    p.early_stop = j.at("early_stop").get<bool>();
    p.batch_size = j.at("batch_size").get<std::uint64_t>();
    for (const auto& c : j.at("cases")) {
      const auto model = model_named(c.at("model").get<std::string>());
      if (!model) throw std::runtime_error("unknown fault model");
      p.cases.push_back(Case{c.at("id").get<std::uint64_t>(),
                             Fault{*model, c.at("at_us").get<std::uint64_t>(), c.at("action").get<std::string>()}});
    }
    // batches() divides by the batch size, so a zero must not get past here.
    if (p.batch_size == 0) throw std::runtime_error("batch size 0");
    return p;
  } catch (const nlohmann::json::exception& e) {
    // A missing key or a wrong type ends here and gains the path; the runtime_errors thrown inside
    // the try are of another type and pass through unchanged.
    throw std::runtime_error(path + " is no campaign plan: " + e.what());
  }
}

}  // namespace campaign
