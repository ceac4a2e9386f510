#include "sim/scenario_recorder.h"

#include <fmt/format.h>

#include <cstdint>

#include "sim/scenario.h"
#include "sim/simulation.h"
#include "sim/text_util.h"

namespace sim {

namespace {

constexpr std::string_view kRepeat = "repeat";
constexpr std::string_view kDone = "done";
constexpr std::string_view kEnd = "end";

// A time as a scenario reads it back to the tick.
std::string time_word(Ticks t) {
  if (t % kTicksPerUs == 0) return format_time(t);
  const Ticks rest = t % kTicksPerUs;
  return fmt::format("{}.{:06}us", to_us(t), (rest * 1'000'000 + kTicksPerUs / 2) / kTicksPerUs);
}

struct SourceLine {
  std::string_view raw;                 // without its line end
  std::vector<std::string_view> words;  // none: a comment or a blank line
  bool relative() const { return words.front().starts_with('+'); }
  std::string_view verb() const { return words.size() > 1 ? words[1] : std::string_view(); }
  // The line with another time word, the rest as written.
  std::string with_time(const std::string& time) const {
    const std::size_t after = static_cast<std::size_t>(words.front().data() - raw.data()) + words.front().size();
    return time + std::string(raw.substr(after));
  }
};

// Walks the scenario's lines as the reader carries them out (repeat blocks,
// absolute times from the block's start, `+T` from the line above) and writes
// them with the live lines in place.
class Writer {
 public:
  Writer(std::string_view scenario, std::span<const LiveLine> live, Ticks run_end, Ticks scenario_end)
      : live_(live), run_end_(run_end), scenario_end_(scenario_end) {
    std::size_t pos = 0;
    while (pos < scenario.size()) {
      std::size_t next = scenario.find('\n', pos);
      if (next == std::string_view::npos) next = scenario.size();
      const std::string_view raw = scenario.substr(pos, next - pos);
      lines_.push_back(SourceLine{raw, split_words(raw)});
      pos = next + 1;
    }
  }

  std::string run() {
    Ticks previous = 0;
    block(0, lines_.size(), 0, previous);
    insert_live_before(kMaxTicks + 1, 0);
    if (run_end_ > scenario_end_) {
      out_ += time_word(run_end_) + " end\n";
    } else if (run_end_ < scenario_end_) {
      out_ += fmt::format("# The recorded run ended at {0}: replay it with --until {0} to end it there too.\n",
                          time_word(run_end_));
    }
    return std::move(out_);
  }

 private:
  // The time of a line in a block from `base` whose line above is at `previous`.
  static Ticks time_of(const SourceLine& line, Ticks base, Ticks previous) {
    std::string_view word = line.words.front();
    const bool relative = line.relative();
    if (relative) word.remove_prefix(1);
    return (relative ? previous : base) + parse_time(word).value_or(0);
  }

  std::size_t matching_done(std::size_t open, std::size_t last) const {
    int depth = 0;
    for (std::size_t k = open + 1; k < last; ++k) {
      if (lines_[k].verb() == kRepeat) ++depth;
      if (lines_[k].verb() == kDone && depth-- == 0) return k;
    }
    return last;
  }

  // The end of a repeat block opened at line `open` at `start`: its done line
  // and the length of one repetition.
  std::pair<std::size_t, Ticks> repetition(std::size_t open, std::size_t last, Ticks start) const {
    const std::size_t done = matching_done(open, last);
    Ticks inner = start;
    times_only(open + 1, done, start, inner);
    if (done == last) return {done, 0};
    return {done, time_of(lines_[done], start, inner) - start};
  }

  std::int64_t count_of(const SourceLine& line) const {
    return line.words.size() > 2 ? parse_int(line.words[2]).value_or(1) : 1;
  }

  // `previous` as the reader leaves it after lines [first, last), nothing written.
  void times_only(std::size_t first, std::size_t last, Ticks base, Ticks& previous) const {
    for (std::size_t k = first; k < last; ++k) {
      const SourceLine& line = lines_[k];
      if (line.words.empty()) continue;
      const Ticks at = time_of(line, base, previous);
      previous = at;
      if (line.verb() != kRepeat) continue;
      const auto [done, length] = repetition(k, last, at);
      previous = at + static_cast<Ticks>(count_of(line)) * length;
      k = done;
    }
  }

  // Writes the live lines due before `at`, their times counted from `base`.
  void insert_live_before(Ticks at, Ticks base) {
    for (; next_ < live_.size() && live_[next_].at < at; ++next_) {
      out_ += time_word(live_[next_].at - base) + " " + live_[next_].text + "\n";
      moved_ = true;
    }
  }

  // Writes a line of the scenario at `at` in a block from `base`: when the
  // line above it in the output is not the one above it in the scenario, a
  // `+T` time is written out.
  void write(const SourceLine& line, Ticks at, Ticks base, std::string_view rest = {}) {
    const std::string time = moved_ && line.relative() ? time_word(at - base) : std::string(line.words.front());
    out_ += (rest.empty() ? line.with_time(time) : time + " " + std::string(rest)) + "\n";
    moved_ = false;
  }

  void block(std::size_t first, std::size_t last, Ticks base, Ticks& previous) {
    for (std::size_t k = first; k < last; ++k) {
      const SourceLine& line = lines_[k];
      if (line.words.empty()) {
        out_ += std::string(line.raw) + "\n";
        continue;
      }
      const Ticks at = time_of(line, base, previous);
      previous = at;
      if (line.verb() == kRepeat) {
        insert_live_before(at, base);
        const auto [done, length] = repetition(k, last, at);
        const std::int64_t times = count_of(line);
        repeat(k, done, at, times, length, base);
        previous = at + static_cast<Ticks>(times) * length;
        k = done;
      } else if (line.verb() == kEnd && run_end_ > scenario_end_) {
        moved_ = true;  // the run's own end comes last
      } else {
        insert_live_before(at, base);
        write(line, at, base);
      }
    }
  }

  // A repeat block (lines `open` to `done`) from `start`: runs of repetitions
  // without live lines as they are written, each one with live lines as a
  // block of one with the lines in it.
  void repeat(std::size_t open, std::size_t done, Ticks start, std::int64_t times, Ticks length, Ticks base) {
    const Ticks block_end = start + static_cast<Ticks>(times) * length;
    std::int64_t n = 0;
    bool first = true;
    // The repeat line of a group: the first at the block's time, the others
    // where the group before ends.
    const auto open_group = [&](std::int64_t count) {
      const std::string rest = fmt::format("{} {}", kRepeat, count);
      if (first) {
        write(lines_[open], start, base, rest);
      } else {
        out_ += "+0 " + rest + "\n";
      }
      first = false;
    };
    while (n < times) {
      std::int64_t with_live = times;
      if (length > 0 && next_ < live_.size() && live_[next_].at < block_end) {
        with_live = static_cast<std::int64_t>((live_[next_].at - start) / length);
      }
      if (with_live > n) {
        open_group(with_live - n);
        for (std::size_t k = open + 1; k <= done && k < lines_.size(); ++k) out_ += std::string(lines_[k].raw) + "\n";
        n = with_live;
        continue;
      }
      const Ticks begin = start + static_cast<Ticks>(n) * length;
      open_group(1);
      Ticks inner = begin;
      block(open + 1, done, begin, inner);
      insert_live_before(begin + length, begin);
      if (done < lines_.size()) write(lines_[done], begin + length, begin);
      ++n;
    }
  }

  std::vector<SourceLine> lines_;
  std::span<const LiveLine> live_;
  std::size_t next_ = 0;  // the first live line not yet written
  Ticks run_end_;
  Ticks scenario_end_;
  bool moved_ = false;  // a line was put in or left out since the last line of the scenario
  std::string out_;
};

}  // namespace

std::string recorded_scenario(std::string_view scenario, std::span<const LiveLine> live, Ticks run_end,
                              Ticks scenario_end) {
  return Writer(scenario, live, run_end, scenario_end).run();
}

void ScenarioRecorder::on_action(const ActionEvent& e) {
  if (e.line == 0) live_.push_back(LiveLine{e.at, std::string(e.text)});
}

void ScenarioRecorder::on_finish(const Simulation& sim) {
  run_end_ = sim.now();
  scenario_end_ = sim.scenario().end;
}

std::string ScenarioRecorder::text() const { return recorded_scenario(scenario_, live_, run_end_, scenario_end_); }

}  // namespace sim
