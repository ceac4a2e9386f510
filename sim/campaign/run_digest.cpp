#include "sim/campaign/run_digest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace campaign {

namespace {

constexpr std::array<std::string_view, kOutputCount> kOutputNames = {"pump", "coarse", "fine", "blowout", "lamp"};

}  // namespace

std::optional<Output> output_named(std::string_view name) {
  for (std::size_t i = 0; i < kOutputNames.size(); ++i) {
    if (kOutputNames[i] == name) return static_cast<Output>(i);
  }
  return std::nullopt;
}

std::string_view name_of(Output output) { return kOutputNames[static_cast<int>(output)]; }

RunDigest read_digest(std::istream& trace) {
  RunDigest d;
  std::string line;
  std::size_t number = 0;
  while (std::getline(trace, line)) {
    ++number;
    if (line.empty()) continue;
    const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    if (r.is_discarded() || !r.is_object() || !r.contains("t_us") || !r.contains("kind")) {
      throw std::runtime_error("trace line " + std::to_string(number) + " is no record");
    }
    const std::uint64_t t = r["t_us"].get<std::uint64_t>();
    const std::string kind = r["kind"].get<std::string>();
    d.end_us = std::max(d.end_us, t);
    if (kind == "cmd") {
      d.last_activity_us = t;
    } else if (kind == "tank") {
      d.final_litres = r["litres"].get<double>();
      d.peak_litres = std::max(d.peak_litres, d.final_litres);
    } else if (kind == "reset") {
      d.resets.push_back(t);
    } else if (kind == "pin" && t > 0) {
      const std::string name = r["name"].get<std::string>();
      const bool value = r["value"].get<int>() != 0;
      if (name == "key") {
        d.key.push_back(KeyChange{t, !value});  // the pressed key pulls its line low
      } else if (const auto out = output_named(name)) {
        d.outputs.push_back(OutputChange{t, *out, value});
        d.last_activity_us = t;
      }
    }
  }
  return d;
}

RunDigest read_digest_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the trace " + path);
  return read_digest(in);
}

}  // namespace campaign
