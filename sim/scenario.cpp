#include "sim/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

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

namespace {

class Parser {
 public:
  Parser(std::string_view text, const std::string& origin) : text_(text) { scenario_.origin = origin; }

  Scenario run() {
    read_lines();
    Ticks previous = 0;
    block(0, lines_.size(), 0, previous);
    for (const Action& a : scenario_.actions) {
      if (a.at > scenario_.end) {
        throw InputError(scenario_.origin, a.line, "action after the end of the run (" + format_time(scenario_.end) + ")");
      }
    }
    check_open_waits();
    return std::move(scenario_);
  }

 private:
  // A line that holds an action: its number in the file and its words.
  struct Line {
    int number;
    std::vector<std::string_view> words;
  };

  // Where the line being read stands in the block being carried out.
  struct Step {
    std::size_t& k;         // the line; a repeat moves it on to its done
    std::size_t first, last;  // the block's lines
    Ticks base;             // the block's start
    Ticks at;               // the line's time
    Ticks& previous;        // the time of the line before, as block() keeps it
  };

  // A word the reader dispatches on: its name, the words that follow it in
  // its usage text ("press|release" for key), and its reader.
  template <class Read>
  struct Verb {
    std::string_view name;
    std::string_view args;
    Read read;
  };
  using LineVerb = Verb<void (Parser::*)(Step&)>;       // the word after the time
  using SubVerb = Verb<ActionKind (Parser::*)(Ticks)>;  // the word after "display" or "inject"
  using SubVerbs = std::span<const SubVerb> (*)();
  static std::span<const LineVerb> verbs();
  static std::span<const SubVerb> display_verbs();
  static std::span<const SubVerb> inject_verbs();
  // The words that may follow `verb` (display, inject), or none.
  static std::span<const SubVerb> sub_verbs_of(const LineVerb& verb);
  static std::string usage_of(const LineVerb& verb);

  static constexpr std::string_view kRepeat = "repeat";
  static constexpr std::string_view kDone = "done";

  // The most actions a scenario may hold
  // once its repeat blocks are unrolled.
  static constexpr std::size_t kMaxActions = 200'000;
  static constexpr std::int64_t kMaxRepeat = 100'000;
  // The most lines and repetitions carried out while the blocks are
  // unrolled, empty ones too: nested blocks multiply their counts.
  static constexpr std::size_t kMaxUnrolled = 1'000'000;
  // The most waits undecided at one instant: each is checked again at
  // every change of the run.
  static constexpr std::size_t kMaxOpenWaits = 1'000;

  // Splits the text into action lines; the comment lines at the top are the
  // description.
  void read_lines() {
    std::size_t pos = 0;
    bool in_header = true;
    while (pos < text_.size()) {
      std::size_t next = text_.find('\n', pos);
      if (next == std::string_view::npos) next = text_.size();
      const std::string_view line = text_.substr(pos, next - pos);
      pos = next + 1;
      ++number_;
      std::vector<std::string_view> words = split_words(line);
      if (words.empty()) {
        const std::string_view trimmed = trim(line);
        if (in_header && trimmed.starts_with("#")) {
          std::string_view comment = trimmed.substr(1);
          if (comment.starts_with(" ")) comment.remove_prefix(1);
          if (comment.starts_with(kNeeds)) {
            read_needs(trim(comment.substr(kNeeds.size())));
            continue;
          }
          if (!scenario_.description.empty()) scenario_.description += '\n';
          scenario_.description += comment;
        } else if (!trimmed.empty() && !trimmed.starts_with("#")) {
          fail("unreadable line");
        }
        if (trimmed.empty() && !scenario_.description.empty()) in_header = false;
        continue;
      }
      in_header = false;
      lines_.push_back(Line{number_, std::move(words)});
    }
  }

  // "# needs: image" in the header: the run needs the board image.
  static constexpr std::string_view kNeeds = "needs:";
  void read_needs(std::string_view what) {
    if (what != "image") fail("unknown need '" + std::string(what) + "' (# needs: image)");
    scenario_.needs_image = true;
  }

  // The time of a line: absolute (counted from `base`, the start of the
  // block it is in) or `+T` from `previous`, never before `previous`.
  Ticks line_time(std::string_view word, Ticks base, Ticks previous) const {
    const bool relative = word.starts_with("+");
    if (relative) word.remove_prefix(1);
    const auto t = parse_time(word);
    if (!t) fail("bad time " + quote_word(std::string(relative ? "+" : "") + std::string(word)) +
                 " (expected a number with us, ms, s or min, e.g. 1.5s)");
    const auto at = add_time(relative ? previous : base, *t);
    if (!at) {
      fail("time " + quote_word(std::string(relative ? "+" : "") + std::string(word)) + " lies past the longest run (" +
           format_time(kMaxTicks) + ")");
    }
    if (*at < previous) {
      fail("time " + format_time(*at) + " lies before the line above (" + format_time(previous) +
           "): lines are in time order");
    }
    return *at;
  }

  // Counts a line or a repetition carried out while unrolling.
  void unrolled() {
    if (++unrolled_ > kMaxUnrolled) {
      fail("the repeat blocks unroll to more than " + std::to_string(kMaxUnrolled) + " lines and repetitions");
    }
  }

  // Refuses more waits undecided at once than kMaxOpenWaits: at the instant
  // most are, each open from its time to its time plus its `within`.
  void check_open_waits() const {
    struct Edge {
      Ticks at;
      int change;  // +1 a wait opens, -1 one has passed its deadline
      int line;
    };
    std::vector<Edge> edges;
    for (const Action& a : scenario_.actions) {
      const auto* e = std::get_if<action::Expect>(&a.what);
      if (e == nullptr || !e->within) continue;
      edges.push_back(Edge{a.at, +1, a.line});
      edges.push_back(Edge{a.at + *e->within, -1, a.line});
    }
    // A wait whose deadline is another's start is still open then.
    std::stable_sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.at != b.at ? a.at < b.at : a.change > b.change; });
    std::size_t open = 0;
    for (const Edge& edge : edges) {
      if (edge.change > 0) {
        ++open;
      } else {
        --open;
      }
      if (open > kMaxOpenWaits) {
        throw InputError(scenario_.origin, edge.line,
                         "more than " + std::to_string(kMaxOpenWaits) + " waits undecided at once (at " +
                             format_time(edge.at) + ")");
      }
    }
  }

  // The line that closes the repeat block opened at `open`.
  std::size_t matching_done(std::size_t open, std::size_t last) const {
    int depth = 0;
    for (std::size_t k = open + 1; k < last; ++k) {
      const auto& w = lines_[k].words;
      if (w.size() < 2) continue;
      if (w[1] == kRepeat) ++depth;
      if (w[1] == kDone && depth-- == 0) return k;
    }
    throw InputError(scenario_.origin, lines_[open].number, "repeat without its done");
  }

  // Carries out lines [first, last) whose absolute times count from `base`;
  // `previous` is the time of the line before, and becomes that of the last.
  void block(std::size_t first, std::size_t last, Ticks base, Ticks& previous) {
    for (std::size_t k = first; k < last; ++k) {
      const Line& line = lines_[k];
      number_ = line.number;
      unrolled();
      words_ = line.words;
      const Ticks at = line_time(words_[0], base, previous);
      previous = at;
      if (words_.size() < 2) fail("time without an action");
      verb_ = &find(words_[1], verbs(), "action");
      sub_verb_ = nullptr;
      Step step{k, first, last, base, at, previous};
      (this->*verb_->read)(step);
    }
  }

  // ---- the control words: they shape the run instead of adding an action ----
  void read_repeat(Step& step) {
    expect_words(3);
    const std::int64_t times = count(words_[2], kMaxRepeat, "repeat count");
    if (times < 1) fail("bad repeat count '0'");
    const std::size_t done = matching_done(step.k, step.last);
    repeat(step.k, done, step.at, times, step.previous);
    step.k = done;
  }

  void read_done(Step&) { fail("done without a repeat above it"); }

  void read_end(Step& step) {
    expect_words(2);
    if (step.base != 0 || step.first != 0) fail("end inside a repeat block");
    if (have_end_) fail("second end");
    have_end_ = true;
    scenario_.end = step.at;
  }

  void read_crystal(Step& step) {
    expect_words(3);
    if (words_[2] != "fail") fail("expected: " + usage());
    if (step.at != 0) fail("the crystal can only fail from power-on (time 0)");
    scenario_.crystal_present = false;
  }

  // A line that adds the action `parse` reads.
  template <ActionKind (Parser::*parse)(Ticks)>
  void add(Step& step) {
    ActionKind what = (this->*parse)(step.at);
    if (std::holds_alternative<action::Expect>(what)) ++scenario_.expectations;
    if (const auto* inject = std::get_if<action::ChipInject>(&what); inject && on_the_core(*inject) && !scenario_.needs_image) {
      fail("'inject " + std::string(sub_verb_->name) +
           "' needs the board image: add the line '# needs: image' to the comment lines at the top");
    }
    if (scenario_.actions.size() >= kMaxActions) fail("more than " + std::to_string(kMaxActions) + " actions");
    std::string text;
    for (std::size_t w = 1; w < words_.size(); ++w) text += (w > 1 ? " " : "") + std::string(words_[w]);
    scenario_.actions.push_back(Action{step.at, number_, std::move(what), std::move(text)});
  }

  // A repeat block: lines (open, done) carried out `times` times, each from
  // the start of its repetition; the done line's time is the block's length.
  void repeat(std::size_t open, std::size_t done, Ticks start, std::int64_t times, Ticks& previous) {
    Ticks length = 0;
    for (std::int64_t n = 0; n < times; ++n) {
      const Ticks begin = start + static_cast<Ticks>(n) * length;
      if (begin > kMaxTicks) {
        throw InputError(scenario_.origin, lines_[open].number, "repeat runs beyond " + format_time(kMaxTicks));
      }
      number_ = lines_[open].number;
      unrolled();
      Ticks inner = begin;
      block(open + 1, done, begin, inner);
      if (n == 0) {
        number_ = lines_[done].number;
        words_ = lines_[done].words;
        verb_ = &find(kDone, verbs(), "action");
        sub_verb_ = nullptr;
        expect_words(2);
        const Ticks end = line_time(words_[0], begin, inner);
        length = end - begin;
        if (length == 0 && times > 1) fail("a repeated block needs a length: give done a later time");
      }
    }
    previous = start + static_cast<Ticks>(times) * length;
    if (previous > kMaxTicks) {
      throw InputError(scenario_.origin, lines_[open].number, "repeat runs beyond " + format_time(kMaxTicks));
    }
  }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  [[noreturn]] void fail(const std::string& message) const { throw InputError(scenario_.origin, number_, message); }

  // "key press|release": the usage of the verb being read, from its table.
  std::string usage() const {
    if (sub_verb_ != nullptr) {
      return std::string(verb_->name) + " " + std::string(sub_verb_->name) + (sub_verb_->args.empty() ? "" : " ") +
             std::string(sub_verb_->args);
    }
    return usage_of(*verb_);
  }
  std::string expected() const { return "expected: TIME " + usage(); }

  // Fails with the verb's usage unless the line has `n` words (its time
  // counted); `form` names one form of a verb that has several.
  void expect_words(std::size_t n, std::string_view form = {}) const {
    if (words_.size() != n) fail(form.empty() ? expected() : "expected: TIME " + std::string(form));
  }

  std::int64_t quantity(std::string_view word, std::string_view unit, const char* what) const {
    if (word.ends_with(unit)) word.remove_suffix(unit.size());
    const auto micros = parse_micros(word);
    // At most 10,000 (litres, or litres a second): the plant counts volume in
    // 1/72,000,000 µl and must not overflow.
    if (!micros || *micros > kMaxQuantityMicros) {
      fail(std::string("bad ") + what + " " + quote_word(word) + " (at most 10000)");
    }
    return *micros;
  }

  Ticks time_arg(std::string_view word) const {
    const auto t = parse_time(word);
    if (!t) fail("bad time " + quote_word(word) + " (expected a number with us, ms, s or min, e.g. 1.5s)");
    return *t;
  }

  std::int64_t count(std::string_view word, std::int64_t max, const char* what) const {
    const auto n = parse_int(word);
    if (!n || *n < 0 || *n > max) fail(std::string("bad ") + what + " " + quote_word(word));
    return *n;
  }

  bool on_off(std::string_view word) const {
    if (word == "on") return true;
    if (word == "off") return false;
    fail("expected on or off, got " + quote_word(word));
  }

  ActionKind parse_plant(Ticks) {
    const auto& w = words_;
    if (w.size() >= 3 && w[2] == "per-pass") {
      expect_words(4, "plant per-pass on|off");
      return action::PlantPerPass{on_off(w[3])};
    }
    if (w.size() >= 3 && (w[2] == "stuck" || w[2] == "free")) return parse_stuck();
    if (w.size() < 4 || w.size() > 5) fail(expected());
    const std::string_view field = w[2];
    const bool volume = field == "line" || field == "level";
    if (w.size() == 5 && w[4] != (volume ? "l" : "l/s")) fail(std::string("expected the unit ") + (volume ? "l" : "l/s"));
    if (field == "coarse") return action::SetPlant{action::PlantField::coarse_rate, quantity(w[3], "l/s", "rate")};
    if (field == "fine") return action::SetPlant{action::PlantField::fine_rate, quantity(w[3], "l/s", "rate")};
    if (field == "blowout") return action::SetPlant{action::PlantField::blowout_rate, quantity(w[3], "l/s", "rate")};
    if (field == "line") return action::SetPlant{action::PlantField::line_volume, quantity(w[3], "l", "volume")};
    if (field == "level") return action::SetPlant{action::PlantField::level, quantity(w[3], "l", "volume")};
    fail("unknown plant parameter " + quote_word(field) + " (coarse, fine, blowout, line, level)");
  }

  // plant stuck pump|coarse|fine|blowout on|off, plant free pump|coarse|fine|blowout
  ActionKind parse_stuck() {
    const auto& w = words_;
    const bool stuck = w[2] == "stuck";
    expect_words(stuck ? 5 : 4, stuck ? "plant stuck pump|coarse|fine|blowout on|off" : "plant free pump|coarse|fine|blowout");
    static constexpr std::pair<std::string_view, Actuator> kStuckable[] = {
        {"pump", Actuator::pump}, {"coarse", Actuator::coarse}, {"fine", Actuator::fine}, {"blowout", Actuator::blowout}};
    for (const auto& [name, actuator] : kStuckable) {
      if (w[3] == name) return action::PlantStuck{actuator, stuck ? std::optional<bool>(on_off(w[4])) : std::nullopt};
    }
    fail("'" + std::string(w[3]) + "' cannot stick (pump, coarse, fine, blowout)");
  }

  ActionKind parse_set(Ticks) {
    const auto& w = words_;
    expect_words(4);
    const auto pin = parse_pin(w[2]);
    if (!pin || !plant_line(*pin) || !plant_line(*pin)->input) {
      fail(quote_word(w[2]) + " is not an input line of the plant (" + input_pins() + ", or " + level_range() +
           ", " + line_names(true) + ")");
    }
    const std::string_view mode = w[3];
    if (mode == "low") return action::SetLine{*pin, action::LineMode::low};
    if (mode == "high") return action::SetLine{*pin, action::LineMode::high};
    if (mode == "open") return action::SetLine{*pin, action::LineMode::open};
    if (mode == "plant") return action::SetLine{*pin, action::LineMode::plant};
    fail("expected low, high, open or plant, got " + quote_word(mode));
  }

  ActionKind parse_key(Ticks) {
    const auto& w = words_;
    expect_words(3);
    if (w[2] == "press") return action::Key{true};
    if (w[2] == "release") return action::Key{false};
    fail("expected press or release, got " + quote_word(w[2]));
  }

  ActionKind parse_touch(Ticks) {
    const auto& w = words_;
    if (w.size() < 3 || w.size() > 4) fail(expected());
    action::TouchKind kind = action::TouchKind::click;
    if (w.size() == 4) {
      if (w[3] == "press") {
        kind = action::TouchKind::press;
      } else if (w[3] == "release") {
        kind = action::TouchKind::release;
      } else {
        fail("expected press or release, got " + quote_word(w[3]));
      }
    }
    return action::Touch{std::string(w[2]), kind};
  }

  ActionKind parse_seed(Ticks) {
    expect_words(3);
    return action::Seed{static_cast<std::uint64_t>(count(words_[2], INT64_MAX, "seed"))};
  }

  ActionKind parse_expect_now(Ticks) { return parse_expect(false); }
  ActionKind parse_wait(Ticks) { return parse_expect(true); }

  // ---- the lines of the plant, for messages, as the wiring has them ----------
  // "PC6 PC10 ...": the pins of the input lines.
  static std::string input_pins() {
    std::string out;
    for (const PlantLine& line : kPlantLines) {
      if (line.input) out += (out.empty() ? "" : " ") + pin_name(line.pin);
    }
    return out;
  }

  // "level0..level6": the level lines, by the names of the first and the last bit.
  static std::string level_range() {
    return std::string(plant_line(kLevelPins.front())->name) + ".." + plant_line(kLevelPins.back())->name;
  }

  // "pump, coarse, ...": the names of the lines that are no level line, inputs or outputs.
  static std::string line_names(bool inputs) {
    std::string out;
    for (const PlantLine& line : kPlantLines) {
      if (line.input == inputs && line.level_bit < 0) out += (out.empty() ? "" : ", ") + std::string(line.name);
    }
    return out;
  }

  // " (did you mean 'plant'?)" for a word close to one of `known`, else the
  // whole list.
  template <class Verb>
  static std::string suggestion(std::string_view word, std::span<const Verb> known) {
    std::string_view best;
    std::size_t best_distance = 3;  // at most two edits away
    for (const Verb& verb : known) {
      const std::string_view k = verb.name;
      const std::size_t d = edit_distance(word, k);
      if (d < best_distance && d < k.size()) {
        best = k;
        best_distance = d;
      }
    }
    if (!best.empty()) return " (did you mean " + quote_word(best) + "?)";
    return " (" + names(known, ", ") + ")";
  }

  // The names of a verb table, in its order, joined by `separator`.
  template <class Verb>
  static std::string names(std::span<const Verb> verbs, std::string_view separator) {
    std::string out;
    for (const Verb& verb : verbs) out += (out.empty() ? "" : std::string(separator)) + std::string(verb.name);
    return out;
  }

  // The verb called `word` in `verbs`; an unknown one fails with the nearest
  // known name, or the whole list ("unknown display action 'x' (inject, ...)").
  template <class Verb>
  const Verb& find(std::string_view word, std::span<const Verb> verbs, std::string_view what) const {
    for (const Verb& verb : verbs) {
      if (verb.name == word) return verb;
    }
    fail("unknown " + std::string(what) + " " + quote_word(word) + suggestion(word, verbs));
  }

  // A quoted text with the escapes \r, \n, \t, \" and \\.
  std::string quoted_text(std::string_view word) const {
    const auto inner = unquote(word);
    if (!inner) fail("expected a text in double quotes, got " + quote_word(word));
    std::string out;
    for (std::size_t i = 0; i < inner->size(); ++i) {
      const char c = (*inner)[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i == inner->size()) fail("a text ends in a lone backslash");
      switch ((*inner)[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: fail(std::string("unknown escape '\\") + (*inner)[i] + "' (\\r, \\n, \\t, \\\", \\\\)");
      }
    }
    return out;
  }

  // expect CONDITION | wait CONDITION within T
  ActionKind parse_expect(bool wait) {
    const std::string usage = expected();
    std::span<const std::string_view> w(words_);
    w = w.subspan(2);
    action::Expect e;
    if (wait) {
      if (w.size() < 3 || w[w.size() - 2] != "within") fail(usage);
      e.within = time_arg(w.back());
      w = w.first(w.size() - 2);
    }
    if (w.empty()) fail(usage);
    for (std::string_view word : w) e.text += (e.text.empty() ? "" : " ") + std::string(word);
    if (w[0] == "display") {
      std::string joined;
      for (std::string_view word : w.subspan(1)) joined += std::string(word) + " ";
      const std::size_t eq = joined.find('=');
      const std::size_t dot = joined.find('.');
      if (eq == std::string::npos || dot == std::string::npos || dot > eq) fail(usage);
      const std::string name(trim(std::string_view(joined).substr(0, dot)));
      const std::string_view attribute = trim(std::string_view(joined).substr(dot + 1, eq - dot - 1));
      const std::string_view value = trim(std::string_view(joined).substr(eq + 1));
      if (name.empty()) fail(usage);
      action::DisplayShows shows{name, attribute == "txt", 0, ""};
      if (attribute == "val") {
        const auto n = parse_int(value);
        if (!n) fail("bad value " + quote_word(value) + " (expected a whole number)");
        shows.val = *n;
      } else if (attribute == "txt") {
        shows.txt = quoted_text(value);
      } else {
        fail("unknown attribute " + quote_word(attribute) + " (val, txt)");
      }
      e.condition = std::move(shows);
    } else if (w[0] == "safe") {
      if (w.size() != 1) fail(usage);
      e.condition = action::Safe{};
    } else if (w[0] == "console") {
      const bool absent = w.size() == 3 && w[1] == "without";
      if (w.size() != (absent ? 3 : 2)) fail(usage);
      e.condition = action::ConsoleHas{quoted_text(w.back()), absent};
    } else if (w[0] == "tank") {
      if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "l")) fail(usage);
      std::string_view range = w[1];
      if (w.size() == 2 && range.ends_with("l")) range.remove_suffix(1);
      const std::size_t dots = range.find("..");
      if (dots == std::string_view::npos) fail("bad range " + quote_word(w[1]) + " (expected A..B, e.g. 94..96)");
      const std::int64_t low = quantity(range.substr(0, dots), "", "volume");
      const std::int64_t high = quantity(range.substr(dots + 2), "", "volume");
      if (low > high) fail("bad range " + quote_word(w[1]) + " (the first bound is the lower)");
      e.condition = action::TankHolds{low, high};
    } else {
      if (w.size() != 2) fail(usage);
      const auto pin = parse_pin(w[0]);
      if (!pin || !plant_line(*pin)) {
        fail(quote_word(w[0]) + " is not a plant line (a pin such as PB7, or " + line_names(false) + ", " +
             line_names(true) + ", " + level_range() + "), nor safe, display, console or tank");
      }
      if (w[1] != "high" && w[1] != "low") fail("expected high or low, got " + quote_word(w[1]));
      e.condition = action::LineIs{*pin, w[1] == "high"};
    }
    return e;
  }

  ActionKind parse_operator(Ticks at) {
    const auto& w = words_;
    // operator hold until level L [then D] | operator hold until TIME [then D] | operator hold for D [then D]
    const std::string usage = expected();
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

  // "display VERB ..." or "inject VERB ...": the reader of VERB in `table`.
  template <SubVerbs table>
  ActionKind parse_sub(Ticks at) {
    if (words_.size() < 3) fail(expected());
    sub_verb_ = &find(words_[2], table(), std::string(verb_->name) + " action");
    return (this->*sub_verb_->read)(at);
  }

  ActionKind parse_inject(Ticks) {
    const auto& w = words_;
    if (w.size() < 4) fail(expected());
    std::string hex;
    for (std::size_t k = 3; k < w.size(); ++k) {
      hex += w[k];
      hex += ' ';
    }
    auto bytes = parse_hex(hex);
    if (!bytes || bytes->empty()) fail("bad hex bytes (expected pairs of hex digits, e.g. 65 00 08 01 ff ff ff)");
    return action::Inject{std::move(*bytes)};
  }

  ActionKind parse_silence(Ticks) {
    expect_words(4);
    return action::Fault{action::FaultKind::silence, on_off(words_[3])};
  }

  ActionKind parse_error(Ticks) {
    const auto& w = words_;
    if (w.size() < 4 || w.size() > 5) fail(expected());
    action::Fault f{action::FaultKind::error_all, on_off(w[3])};
    f.code = 0x00;
    if (w.size() == 5) {
      if (!f.on) fail("expected: TIME display error off");
      auto code = parse_hex(w[4].starts_with("0x") ? w[4].substr(2) : w[4]);
      if (!code || code->size() != 1) fail("bad return code " + quote_word(w[4]) + " (one hex byte, e.g. 1a)");
      f.code = (*code)[0];
    }
    return f;
  }

  ActionKind parse_noise(Ticks) {
    expect_words(4);
    if (words_[3] == "off") return action::Fault{action::FaultKind::noise, false};
    return action::Fault{action::FaultKind::noise, true, count(words_[3], 1'000'000, "noise rate")};
  }

  // garbage, overlong, byte81: a burst of `kind`, `fallback` long unless the line says.
  template <action::FaultKind kind, std::int64_t fallback>
  ActionKind parse_burst(Ticks) {
    if (words_.size() > 4) fail(expected());
    return action::Fault{kind, true, words_.size() == 4 ? count(words_[3], 100'000, "count") : fallback};
  }

  ActionKind parse_delay(Ticks) {
    expect_words(4);
    return action::SetDisplay{action::DisplayField::delay, static_cast<std::int64_t>(time_arg(words_[3]))};
  }

  ActionKind parse_boot(Ticks at) {
    expect_words(4);
    if (at != 0) fail("the display's boot time is set at power-on (time 0)");
    return action::SetDisplay{action::DisplayField::boot, static_cast<std::int64_t>(time_arg(words_[3]))};
  }

  ActionKind parse_baud(Ticks) {
    expect_words(4);
    const std::int64_t baud = count(words_[3], 4'000'000, "baud rate");
    if (baud < 50) fail("baud rate below 50");
    return action::SetDisplay{action::DisplayField::baud, baud};
  }

  // ---- faults put into the chip ----------------------------------------------------
  // "0x20000100": a bus address, one to eight hex digits after 0x.
  std::uint32_t address(std::string_view word) const {
    std::uint32_t value = 0;
    const std::string_view digits = word.starts_with("0x") ? word.substr(2) : std::string_view{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || digits.size() > 8 || error != std::errc{} || end != digits.data() + digits.size()) {
      fail("bad address '" + std::string(word) + "' (hex after 0x, e.g. 0x20000100)");
    }
    return value;
  }

  int bit(std::string_view word, int bits) const {
    return static_cast<int>(count(word, bits - 1, ("bit (0.." + std::to_string(bits - 1) + ")").c_str()));
  }

  // A place in the code: a symbol of the image, or an address.
  std::pair<std::string, std::uint32_t> place(std::string_view word) const {
    if (word.starts_with("0x")) return {"", address(word)};
    if (!is_symbol(word)) fail("bad place '" + std::string(word) + "' (a symbol of the image, or an address such as 0x08000100)");
    return {std::string(word), 0};
  }

  ActionKind parse_hang(Ticks) {
    const auto& w = words_;
    if (w.size() == 3) return action::ChipInject{action::inject::Hang{}};
    if (w.size() != 5 || w[3] != "at") fail(expected());
    auto [symbol, at] = place(w[4]);
    return action::ChipInject{action::inject::HangAt{std::move(symbol), at}};
  }

  ActionKind parse_skip(Ticks) {
    const auto& w = words_;
    if (w.size() == 3) return action::ChipInject{action::inject::Skip{}};
    if ((w.size() != 5 && w.size() != 6) || w[3] != "at") fail(expected());
    auto [symbol, at] = place(w[4]);
    const int n = w.size() == 6 ? static_cast<int>(count(w[5], 1'000'000'000, "count (1 or more)")) : 1;
    if (n < 1) fail("bad count (1 or more) " + quote_word(w[5]));
    return action::ChipInject{action::inject::SkipAt{std::move(symbol), at, n}};
  }

  static bool is_symbol(std::string_view word) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (word.empty() || !letter(word[0])) return false;
    return std::all_of(word.begin(), word.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == ':'; });
  }

  ActionKind parse_jump(Ticks) {
    expect_words(4);
    return action::ChipInject{action::inject::Jump{address(words_[3])}};
  }

  ActionKind parse_flip(Ticks) {
    const auto& w = words_;
    if (w.size() != 6) fail(expected());
    if (w[3] == "ram") {
      const std::uint32_t at = address(w[4]);
      if (at < kRamStart || at >= kRamEnd) fail("address " + std::string(w[4]) + " is not in RAM (0x20000000 to 0x20004fff)");
      return action::ChipInject{action::inject::FlipRam{at, bit(w[5], 32)}};
    }
    if (w[3] == "reg") {
      if (std::find(std::begin(kCoreRegisters), std::end(kCoreRegisters), w[4]) == std::end(kCoreRegisters)) {
        fail("unknown register '" + std::string(w[4]) + "' (r0..r12, sp, lr, pc, xpsr)");
      }
      return action::ChipInject{action::inject::FlipRegister{std::string(w[4]), bit(w[5], 32)}};
    }
    fail(expected());
  }

  // A fault of the core itself, which only the emulated core running the board
  // image takes; a stopped tick or transmitter is the peripheral's, native too.
  static bool on_the_core(const action::ChipInject& inject) {
    return !std::holds_alternative<action::inject::StopTick>(inject.what) &&
           !std::holds_alternative<action::inject::StopUart>(inject.what);
  }

  template <class Kind>
  ActionKind parse_bare(Ticks) {
    expect_words(3);
    return action::ChipInject{Kind{}};
  }

  ActionKind parse_stop_uart(Ticks) {
    expect_words(4);
    const auto n = parse_int(words_[3]);
    if (!n || serial_port(static_cast<int>(*n)) == nullptr) {
      std::string ports;
      for (const SerialPort& port : kSerialPorts) {
        ports += (ports.empty() ? "" : ", ") + std::to_string(number(port.usart)) + " " + port.name;
      }
      fail("bad USART '" + std::string(words_[3]) + "' (" + ports + ")");
    }
    return action::ChipInject{action::inject::StopUart{static_cast<int>(*n)}};
  }

  // console receive "TEXT": bytes typed into the console's receive line.
  ActionKind parse_console(Ticks) {
    expect_words(4);
    if (words_[2] != "receive") fail(expected());
    const std::string text = quoted_text(words_[3]);
    return action::ConsoleInput{std::vector<std::uint8_t>(text.begin(), text.end())};
  }

  // chip lsi FREQUENCY: "40kHz" or "40000Hz", within the oscillator's range.
  ActionKind parse_chip(Ticks) {
    expect_words(4);
    if (words_[2] != "lsi") fail(expected());
    std::string_view word = words_[3];
    std::int64_t scale = 1;
    if (word.ends_with("kHz")) {
      word.remove_suffix(3);
      scale = 1000;
    } else if (word.ends_with("Hz")) {
      word.remove_suffix(2);
    } else {
      word = {};
    }
    const auto micros = parse_micros(word);
    const std::int64_t hz = micros ? *micros * scale / 1'000'000 : 0;
    if (!micros || *micros * scale % 1'000'000 != 0 || hz < kLsiMinHz || hz > kLsiMaxHz) {
      fail("bad frequency '" + std::string(words_[3]) + "' (30kHz to 60kHz, in Hz or kHz)");
    }
    return action::ChipLsi{static_cast<std::uint32_t>(hz)};
  }

  // The chip's SRAM, where a bit may be flipped.
  static constexpr std::uint32_t kRamStart = 0x2000'0000;
  static constexpr std::uint32_t kRamEnd = kRamStart + 20 * 1024;
  static constexpr std::string_view kCoreRegisters[] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7", "r8",
                                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  // The range the internal low-speed oscillator may run at.
  static constexpr std::int64_t kLsiMinHz = 30'000;
  static constexpr std::int64_t kLsiMaxHz = 60'000;

  std::string_view text_;
  Scenario scenario_;
  std::vector<Line> lines_;
  int number_ = 0;
  bool have_end_ = false;
  std::size_t unrolled_ = 0;
  std::vector<std::string_view> words_;
  // The verb being read, and the display or inject verb after it, for its usage text.
  const LineVerb* verb_ = nullptr;
  const SubVerb* sub_verb_ = nullptr;
};

// The words that may follow a line's time, in the order an unknown one lists
// them: the control words, and the actions with their readers.
std::span<const Parser::LineVerb> Parser::verbs() {
  static constexpr LineVerb kVerbs[] = {
      {"plant", "coarse|fine|blowout RATE [l/s], or TIME plant line|level LITRES [l]", &Parser::add<&Parser::parse_plant>},
      {"set", "PIN low|high|open|plant", &Parser::add<&Parser::parse_set>},
      {"key", "press|release", &Parser::add<&Parser::parse_key>},
      {"operator",
       "hold until level LITRES [then TIME], TIME operator hold until TIME [then TIME] or TIME operator hold for TIME",
       &Parser::add<&Parser::parse_operator>},
      {"touch", "COMPONENT [press|release]", &Parser::add<&Parser::parse_touch>},
      {"display", "", &Parser::add<&Parser::parse_sub<&Parser::display_verbs>>},  // its usage lists the display verbs
      {"inject", "", &Parser::add<&Parser::parse_sub<&Parser::inject_verbs>>},    // ... the inject verbs
      {"seed", "NUMBER", &Parser::add<&Parser::parse_seed>},
      {"crystal", "fail", &Parser::read_crystal},
      {"chip", "lsi FREQUENCY", &Parser::add<&Parser::parse_chip>},
      {"console", "receive \"TEXT\"", &Parser::add<&Parser::parse_console>},
      {"end", "", &Parser::read_end},
      {"expect",
       "LINE high|low, TIME expect safe, TIME expect display NAME.val = N, TIME expect display NAME.txt = \"TEXT\", "
       "TIME expect console [without] \"TEXT\" or TIME expect tank A..B l",
       &Parser::add<&Parser::parse_expect_now>},
      {"wait",
       "CONDITION within TIME (CONDITION: LINE high|low, safe, display NAME.val = N, display NAME.txt = \"TEXT\", "
       "console [without] \"TEXT\", tank A..B l)",
       &Parser::add<&Parser::parse_wait>},
      {kRepeat, "COUNT", &Parser::read_repeat},
      {kDone, "", &Parser::read_done},
  };
  return kVerbs;
}

// The words that may follow "display", in the order an unknown one lists them.
std::span<const Parser::SubVerb> Parser::display_verbs() {
  using action::FaultKind;
  static constexpr SubVerb kVerbs[] = {
      {"inject", "HEX...", &Parser::parse_inject},
      {"silence", "on|off", &Parser::parse_silence},
      {"error", "on [CODE] | off", &Parser::parse_error},
      {"noise", "BYTES_PER_SECOND|off", &Parser::parse_noise},
      {"garbage", "[COUNT]", &Parser::parse_burst<FaultKind::garbage, 16>},
      {"overlong", "[COUNT]", &Parser::parse_burst<FaultKind::overlong, 120>},
      {"byte81", "[COUNT]", &Parser::parse_burst<FaultKind::byte81, 1>},
      {"delay", "TIME", &Parser::parse_delay},
      {"baud", "RATE", &Parser::parse_baud},
      {"boot", "TIME", &Parser::parse_boot},
  };
  return kVerbs;
}

// The words that may follow "inject", in the order an unknown one lists them.
std::span<const Parser::SubVerb> Parser::inject_verbs() {
  namespace inject = action::inject;
  static constexpr SubVerb kVerbs[] = {
      {"hang", "[at SYMBOL|ADDRESS]", &Parser::parse_hang},
      {"jump", "ADDRESS", &Parser::parse_jump},
      {"flip", "ram ADDRESS BIT | reg NAME BIT", &Parser::parse_flip},
      {"skip", "[at SYMBOL|ADDRESS [N]]", &Parser::parse_skip},
      {"stop-tick", "", &Parser::parse_bare<inject::StopTick>},
      {"stop-uart", "N", &Parser::parse_stop_uart},
  };
  return kVerbs;
}

std::span<const Parser::SubVerb> Parser::sub_verbs_of(const LineVerb& verb) {
  if (verb.read == &Parser::add<&Parser::parse_sub<&Parser::display_verbs>>) return display_verbs();
  if (verb.read == &Parser::add<&Parser::parse_sub<&Parser::inject_verbs>>) return inject_verbs();
  return {};
}

// "key press|release"; for display and inject, the verbs that may follow.
std::string Parser::usage_of(const LineVerb& verb) {
  if (const auto sub = sub_verbs_of(verb); !sub.empty()) return std::string(verb.name) + " " + names(sub, "|") + " ...";
  return std::string(verb.name) + (verb.args.empty() ? "" : " ") + std::string(verb.args);
}

}  // namespace

Scenario Scenario::parse(std::string_view text, const std::string& origin) { return Parser(text, origin).run(); }

Scenario Scenario::load(const std::string& path) {
  return parse(read_text_file(path), path);
}

Scenario Scenario::builtin_default() {
  return parse(builtin_default_scenario_text(), std::string(kBuiltinScenarioName));
}

}  // namespace sim
