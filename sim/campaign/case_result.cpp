/*
 * Turns case results into JSON records and back, and checks that the records of a campaign cover
 * its cases. to_json and result_from_json are a pair: a key added, renamed or retyped in one has
 * to change in the other. merge reads the records line by line through result_from_json, sorts
 * them by case id and sets aside the ids that are absent, repeated or out of range, which
 * Merged::problems puts into words.
 */
#include "sim/campaign/case_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "sim/campaign/names.h"

namespace campaign {

namespace {

// In the order of Settled, whose values index this table; a new value needs its name at the same
// place.
constexpr std::array<std::string_view, kSettledCount> kSettledNames = {"pruned", "stopped early", "ran to the end"};

}  // namespace

std::string_view name_of(Settled settled) { return kSettledNames[static_cast<int>(settled)]; }

std::optional<Settled> settled_named(std::string_view name) { return value_named<Settled>(kSettledNames, name); }

nlohmann::ordered_json to_json(const CaseResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.c.id;
  j["model"] = name_of(r.c.fault.model);
  j["at_us"] = r.c.fault.at_us;
  j["fault"] = r.c.fault.action;
  j["outcome"] = name_of(r.outcome);
  // An absent time is written as null, not left out, since result_from_json requires the key.
  j["time_to_safe_us"] = r.time_to_safe_us ? nlohmann::ordered_json(*r.time_to_safe_us) : nlohmann::ordered_json();
  j["final_litres"] = r.final_litres;
  j["peak_litres"] = r.peak_litres;
  if (r.first_divergence) {
    j["first_divergence"] = {{"t_us", r.first_divergence->t_us},
                             {"golden", r.first_divergence->golden},
                             {"case", r.first_divergence->run}};
  } else {
    j["first_divergence"] = nullptr;
  }
  j["exit_status"] = r.exit_status;
  j["represses"] = r.represses;
  j["settled"] = name_of(r.settled);
  j["reason"] = r.reason;
  j["replay"] = r.replay;
  return j;
}

CaseResult result_from_json(const nlohmann::json& j) {
  try {
    CaseResult r;
    const auto model = model_named(j.at("model").get<std::string>());
    const auto outcome = outcome_named(j.at("outcome").get<std::string>());
    // The catch below takes only JSON exceptions, so this error passes through with its own text.
    if (!model || !outcome) throw std::runtime_error("unknown fault model or outcome");
    r.c = Case{j.at("id").get<std::uint64_t>(),
               Fault{*model, j.at("at_us").get<std::uint64_t>(), j.at("fault").get<std::string>()}};
    r.outcome = *outcome;
    // at() has thrown by now if the key is absent, which operator[] on a const object must not
    // meet.
    if (!j.at("time_to_safe_us").is_null()) r.time_to_safe_us = j["time_to_safe_us"].get<std::uint64_t>();
    r.final_litres = j.at("final_litres").get<double>();
    r.peak_litres = j.at("peak_litres").get<double>();
    if (const auto& d = j.at("first_divergence"); !d.is_null()) {
      r.first_divergence = Divergence{d.at("t_us").get<std::uint64_t>(), d.at("golden").get<std::string>(),
                                      d.at("case").get<std::string>()};
    }
    r.exit_status = j.at("exit_status").get<int>();
    r.represses = j.at("represses").get<int>();
    const auto settled = settled_named(j.at("settled").get<std::string>());
    if (!settled) throw std::runtime_error("unknown way a case settled");
    r.settled = *settled;
    r.reason = j.at("reason").get<std::string>();
    r.replay = j.at("replay").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("a result record lacks a field: ") + e.what());
  }
}

std::string Merged::problems() const {
  std::string out;
  const auto list = [&](const std::vector<std::uint64_t>& ids, std::string_view what) {
    if (ids.empty()) return;
    out += fmt::format("{} case{} {}: {}\n", ids.size(), ids.size() == 1 ? "" : "s", what, fmt::join(ids, " "));
  };
  list(missing, "did not come back");
  list(duplicated, "came back more than once");
  list(unknown, "are not in the campaign");
  return out;
}

// With 3 cases and records for the ids 0, 2, 2 and 7, results holds 0 and 2, missing 1, duplicated
// 2 and unknown 7.
Merged merge(const std::vector<std::string>& lines, std::uint64_t cases) {
  std::map<std::uint64_t, std::vector<CaseResult>> by_id;
  Merged m;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    // Without exceptions the parser returns a discarded value for a broken line, so the error can
    // quote the line's first 80 characters.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("a result line is no JSON: " + line.substr(0, 80));
    CaseResult r = result_from_json(j);
    if (r.c.id >= cases) {
      m.unknown.push_back(r.c.id);
      continue;
    }
    by_id[r.c.id].push_back(std::move(r));
  }
  for (std::uint64_t id = 0; id < cases; ++id) {
    const auto found = by_id.find(id);
    if (found == by_id.end()) {
      m.missing.push_back(id);
      continue;
    }
    if (found->second.size() > 1) m.duplicated.push_back(id);
    // Of several records for one case, the first in the order of lines stands.
    m.results.push_back(found->second.front());
  }
  std::sort(m.unknown.begin(), m.unknown.end());
  // unique drops only neighbours that are equal, hence the sort before it.
  m.unknown.erase(std::unique(m.unknown.begin(), m.unknown.end()), m.unknown.end());
  return m;
}

}  // namespace campaign
