#include "sim/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/input_error.h"
#include "sim/text_util.h"

namespace sim {

namespace {

constexpr std::int64_t kMaxQuantityMicros = 10'000'000'000;  // 10,000 in millionths



struct Unit {
  std::string_view suffix;
  std::int64_t ticks_per_unit_num;  // ticks = micros * num / den
  std::int64_t den;
};

// Longest suffix first, so "ms" is not read as "s".
constexpr Unit kUnits[] = {
    {"min", 60 * 72, 1}, {"ms", 72, 1000}, {"us", 72, 1'000'000}, {"s", 72, 1},
};

}  // namespace

std::optional<Ticks> parse_time(std::string_view word) {
  if (word == "0") return Ticks{0};
  for (const Unit& unit : kUnits) {
    if (!word.ends_with(unit.suffix)) continue;
    const auto micros = parse_micros(word.substr(0, word.size() - unit.suffix.size()));
    if (!micros) return std::nullopt;
    // micros is the number times 10^6; a second is 72 * 10^6 ticks. The cap
    // is on the time itself, whatever the unit: the whole units are checked
    // before they are multiplied, so the product cannot overflow, and the
    // part below one unit adds less than num ticks.
    const std::int64_t whole = *micros / unit.den;
    if (whole > static_cast<std::int64_t>(kMaxTicks) / unit.ticks_per_unit_num) return std::nullopt;
    const std::int64_t part = *micros % unit.den * unit.ticks_per_unit_num;
    const std::int64_t rounded = whole * unit.ticks_per_unit_num + (part + unit.den / 2) / unit.den;
    if (rounded > static_cast<std::int64_t>(kMaxTicks)) return std::nullopt;
    return static_cast<Ticks>(rounded);
  }
  return std::nullopt;
}

std::optional<Ticks> add_time(Ticks base, Ticks offset) {
  if (base > kMaxTicks || offset > kMaxTicks - base) return std::nullopt;
  return base + offset;
}

std::string format_time(Ticks t) {
  const std::uint64_t us = to_us(t);
  return fmt::format("{}.{:06}s", us / 1'000'000, us % 1'000'000);
}

const PlantLine* plant_line(Pin pin) {
  for (const PlantLine& line : kPlantLines) {
    if (line.pin == pin) return &line;
  }
  return nullptr;
}

std::optional<Pin> parse_pin(std::string_view word) {
  for (const PlantLine& line : kPlantLines) {
    if (word == line.name) return line.pin;
  }
  if (word.size() < 3 || word.size() > 4 || word[0] != 'P' || word[1] < 'A' || word[1] > 'C') return std::nullopt;
  const auto n = parse_int(word.substr(2));
  if (!n || *n < 0 || *n > 15) return std::nullopt;
  return Pin{static_cast<Port>(word[1] - 'A'), static_cast<std::uint8_t>(*n)};
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, const std::string& origin) : text_(text) { scenario_.origin = origin; }

  Scenario run() {
    std::istringstream in{std::string(text_)};
    std::string line;
    bool in_header = true;
    bool have_end = false;
    Ticks previous = 0;
    while (std::getline(in, line)) {
      ++number_;
      const std::vector<std::string_view> words = split_words(line);
      if (words.empty()) {
        const std::string_view trimmed = trim(line);
        if (in_header && trimmed.starts_with("#")) {
          std::string_view comment = trimmed.substr(1);
          if (comment.starts_with(" ")) comment.remove_prefix(1);
          if (!scenario_.description.empty()) scenario_.description += '\n';
          scenario_.description += comment;
        } else if (!trimmed.empty() && !trimmed.starts_with("#")) {
          fail("unreadable line");
        }
        if (trimmed.empty() && !scenario_.description.empty()) in_header = false;
        continue;
      }
      in_header = false;
      words_ = words;
      std::string_view time_word = words[0];
      const bool relative = time_word.starts_with("+");
      if (relative) time_word.remove_prefix(1);
      const auto t = parse_time(time_word);
      if (!t) fail("bad time '" + std::string(words[0]) + "' (expected a number with us, ms, s or min, e.g. 1.5s)");
      const auto sum = relative ? add_time(previous, *t) : t;
      if (!sum) fail("time '" + std::string(words[0]) + "' lies past the longest run (" + format_time(kMaxTicks) + ")");
      const Ticks at = *sum;
      previous = at;
      if (words.size() < 2) fail("time without an action");
      const std::string_view verb = words[1];
      if (verb == "end") {
        expect_words(2, "end");
        if (have_end) fail("second end");
        have_end = true;
        scenario_.end = at;
      } else if (verb == "crystal") {
        expect_words(3, "crystal fail");
        if (words[2] != "fail") fail("expected: crystal fail");
        if (at != 0) fail("the crystal can only fail from power-on (time 0)");
        scenario_.crystal_present = false;
      } else {
        add(at, parse_action(verb, at));
      }
    }
    std::stable_sort(scenario_.actions.begin(), scenario_.actions.end(),
                     [](const Action& a, const Action& b) { return a.at < b.at; });
    for (const Action& a : scenario_.actions) {
      if (a.at > scenario_.end) {
        throw InputError(scenario_.origin, a.line, "action after the end of the run (" + format_time(scenario_.end) + ")");
      }
    }
    return std::move(scenario_);
  }

 private:
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  [[noreturn]] void fail(const std::string& message) const { throw InputError(scenario_.origin, number_, message); }

  void expect_words(std::size_t n, const char* usage) const {
    if (words_.size() != n) fail(std::string("expected: TIME ") + usage);
  }

  void add(Ticks at, ActionKind what) { scenario_.actions.push_back(Action{at, number_, std::move(what)}); }

  std::int64_t quantity(std::string_view word, std::string_view unit, const char* what) const {
    if (word.ends_with(unit)) word.remove_suffix(unit.size());
    const auto micros = parse_micros(word);
    // At most 10,000 (litres, or litres a second): the plant counts volume in
    // 1/72,000,000 µl and must not overflow.
    if (!micros || *micros > kMaxQuantityMicros) {
      fail(std::string("bad ") + what + " '" + std::string(word) + "' (at most 10000)");
    }
    return *micros;
  }

  Ticks time_arg(std::string_view word) const {
    const auto t = parse_time(word);
    if (!t) fail("bad time '" + std::string(word) + "' (expected a number with us, ms, s or min, e.g. 1.5s)");
    return *t;
  }

  std::int64_t count(std::string_view word, std::int64_t max, const char* what) const {
    const auto n = parse_int(word);
    if (!n || *n < 0 || *n > max) fail(std::string("bad ") + what + " '" + std::string(word) + "'");
    return *n;
  }

  bool on_off(std::string_view word) const {
    if (word == "on") return true;
    if (word == "off") return false;
    fail("expected on or off, got '" + std::string(word) + "'");
  }

  ActionKind parse_action(std::string_view verb, Ticks at) {
    const auto& w = words_;
    if (verb == "plant") {
      if (w.size() < 4 || w.size() > 5) fail("expected: TIME plant coarse|fine|blowout RATE [l/s], or TIME plant line|level LITRES [l]");
      const std::string_view field = w[2];
      const bool volume = field == "line" || field == "level";
      if (w.size() == 5 && w[4] != (volume ? "l" : "l/s")) fail(std::string("expected the unit ") + (volume ? "l" : "l/s"));
      if (field == "coarse") return action::SetPlant{action::PlantField::coarse_rate, quantity(w[3], "l/s", "rate")};
      if (field == "fine") return action::SetPlant{action::PlantField::fine_rate, quantity(w[3], "l/s", "rate")};
      if (field == "blowout") return action::SetPlant{action::PlantField::blowout_rate, quantity(w[3], "l/s", "rate")};
      if (field == "line") return action::SetPlant{action::PlantField::line_volume, quantity(w[3], "l", "volume")};
      if (field == "level") return action::SetPlant{action::PlantField::level, quantity(w[3], "l", "volume")};
      fail("unknown plant parameter '" + std::string(field) + "' (coarse, fine, blowout, line, level)");
    }
    if (verb == "set") {
      expect_words(4, "set PIN low|high|open|plant");
      const auto pin = parse_pin(w[2]);
      if (!pin || !plant_line(*pin) || !plant_line(*pin)->input) {
        fail("'" + std::string(w[2]) + "' is not an input line of the plant (PC6 PC10 PA11 PA12 PB15 PB12 PB14 PB13, or level0..level6, key)");
      }
      const std::string_view mode = w[3];
      if (mode == "low") return action::SetLine{*pin, action::LineMode::low};
      if (mode == "high") return action::SetLine{*pin, action::LineMode::high};
      if (mode == "open") return action::SetLine{*pin, action::LineMode::open};
      if (mode == "plant") return action::SetLine{*pin, action::LineMode::plant};
      fail("expected low, high, open or plant, got '" + std::string(mode) + "'");
    }
    if (verb == "key") {
      expect_words(3, "key press|release");
      if (w[2] == "press") return action::Key{true};
      if (w[2] == "release") return action::Key{false};
      fail("expected press or release, got '" + std::string(w[2]) + "'");
    }
    if (verb == "operator") return parse_operator(at);
    if (verb == "touch") {
      if (w.size() < 3 || w.size() > 4) fail("expected: TIME touch COMPONENT [press|release]");
      action::TouchKind kind = action::TouchKind::click;
      if (w.size() == 4) {
        if (w[3] == "press") {
          kind = action::TouchKind::press;
        } else if (w[3] == "release") {
          kind = action::TouchKind::release;
        } else {
          fail("expected press or release, got '" + std::string(w[3]) + "'");
        }
      }
      return action::Touch{std::string(w[2]), kind};
    }
    if (verb == "display") return parse_display(at);
    if (verb == "seed") {
      expect_words(3, "seed NUMBER");
      return action::Seed{static_cast<std::uint64_t>(count(w[2], INT64_MAX, "seed"))};
    }
    fail("unknown action '" + std::string(verb) +
         "' (plant, set, key, operator, touch, display, seed, crystal, end)");
  }

  ActionKind parse_operator(Ticks at) {
    const auto& w = words_;
    // operator hold until level L [then D] | operator hold until TIME [then D] | operator hold for D [then D]
    const char* usage = "expected: TIME operator hold until level LITRES [then TIME], "
                        "TIME operator hold until TIME [then TIME] or TIME operator hold for TIME";
    if (w.size() < 4 || w[2] != "hold") fail(usage);
    action::Operator op;
    std::size_t k = 3;
    if (w[k] == "until" && k + 1 < w.size() && w[k + 1] == "level") {
      if (k + 2 >= w.size()) fail(usage);
      op.until_level = quantity(w[k + 2], "l", "level") * kQuantaPerMicrolitre;
      k += 3;
    } else if (w[k] == "until" && k + 1 < w.size()) {
      op.until_time = time_arg(w[k + 1]);
      if (*op.until_time < at) fail("the operator cannot let go before the press (" + format_time(at) + ")");
      k += 2;
    } else if (w[k] == "for" && k + 1 < w.size()) {
      op.until_time = at + time_arg(w[k + 1]);
      k += 2;
    } else {
      fail(usage);
    }
    if (k < w.size()) {
      if (w[k] != "then" || k + 2 != w.size()) fail(usage);
      op.then = time_arg(w[k + 1]);
    }
    return op;
  }

  ActionKind parse_display(Ticks at) {
    const auto& w = words_;
    if (w.size() < 3) fail("expected: TIME display inject|silence|error|noise|garbage|overlong|byte81|delay|baud|boot ...");
    const std::string_view what = w[2];
    if (what == "inject") {
      if (w.size() < 4) fail("expected: TIME display inject HEX...");
      std::string hex;
      for (std::size_t k = 3; k < w.size(); ++k) {
        hex += w[k];
        hex += ' ';
      }
      auto bytes = parse_hex(hex);
      if (!bytes || bytes->empty()) fail("bad hex bytes (expected pairs of hex digits, e.g. 65 00 08 01 ff ff ff)");
      return action::Inject{std::move(*bytes)};
    }
    using action::FaultKind;
    if (what == "silence") {
      expect_words(4, "display silence on|off");
      return action::Fault{FaultKind::silence, on_off(w[3])};
    }
    if (what == "error") {
      if (w.size() < 4 || w.size() > 5) fail("expected: TIME display error on [CODE] | off");
      action::Fault f{FaultKind::error_all, on_off(w[3])};
      f.code = 0x00;
      if (w.size() == 5) {
        if (!f.on) fail("expected: TIME display error off");
        auto code = parse_hex(w[4].starts_with("0x") ? w[4].substr(2) : w[4]);
        if (!code || code->size() != 1) fail("bad return code '" + std::string(w[4]) + "' (one hex byte, e.g. 1a)");
        f.code = (*code)[0];
      }
      return f;
    }
    if (what == "noise") {
      expect_words(4, "display noise BYTES_PER_SECOND|off");
      if (w[3] == "off") return action::Fault{FaultKind::noise, false};
      return action::Fault{FaultKind::noise, true, count(w[3], 1'000'000, "noise rate")};
    }
    if (what == "garbage" || what == "overlong" || what == "byte81") {
      if (w.size() > 4) fail("expected: TIME display " + std::string(what) + " [COUNT]");
      const FaultKind kind = what == "garbage" ? FaultKind::garbage : what == "overlong" ? FaultKind::overlong : FaultKind::byte81;
      const std::int64_t fallback = kind == FaultKind::garbage ? 16 : kind == FaultKind::overlong ? 120 : 1;
      return action::Fault{kind, true, w.size() == 4 ? count(w[3], 100'000, "count") : fallback};
    }
    if (what == "delay") {
      expect_words(4, "display delay TIME");
      return action::SetDisplay{action::DisplayField::delay, static_cast<std::int64_t>(time_arg(w[3]))};
    }
    if (what == "boot") {
      expect_words(4, "display boot TIME");
      if (at != 0) fail("the display's boot time is set at power-on (time 0)");
      return action::SetDisplay{action::DisplayField::boot, static_cast<std::int64_t>(time_arg(w[3]))};
    }
    if (what == "baud") {
      expect_words(4, "display baud RATE");
      const std::int64_t baud = count(w[3], 4'000'000, "baud rate");
      if (baud < 50) fail("baud rate below 50");
      return action::SetDisplay{action::DisplayField::baud, baud};
    }
    fail("unknown display action '" + std::string(what) +
         "' (inject, silence, error, noise, garbage, overlong, byte81, delay, baud, boot)");
  }

  std::string_view text_;
  Scenario scenario_;
  int number_ = 0;
  std::vector<std::string_view> words_;
};

}  // namespace

Scenario Scenario::parse(std::string_view text, const std::string& origin) { return Parser(text, origin).run(); }

Scenario Scenario::load(const std::string& path) {
  return parse(read_text_file(path), path);
}

Scenario Scenario::builtin_default() {
  return parse(builtin_default_scenario_text(), "sim/scenarios/dosing_cycle.scn");
}

}  // namespace sim
