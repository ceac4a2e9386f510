// Every fuzz harness of the project, by name: the fuzzer entry of each and
// the replay of its seeds as an ordinary test both take them from here.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tests/fuzz/gdb_packet_harness.h"
#include "tests/fuzz/receive_path_harness.h"
#include "tests/fuzz/sim_input_harnesses.h"

namespace fuzz {

struct Harness {
  std::string_view name;  // the fuzzer is NAME_fuzz, its seeds tests/fuzz/corpus/NAME
  std::string (*run)(std::span<const std::uint8_t>);
  // Example files in the source tree that are seeds too: a directory and
  // the file name ending to take from it (empty: none).
  std::string_view examples_dir;
  std::string_view examples_ending;

  friend void PrintTo(const Harness& h, std::ostream* os) { *os << h.name; }
};

inline constexpr std::array kHarnesses = {
    Harness{"receive_path", run_receive_program, "", ""},
    Harness{"scenario", run_scenario_text, "sim/scenarios", ".scn"},
    Harness{"display_project", run_project_text, "sim/display", ".txt"},
    Harness{"display_interpreter", run_display_bytes, "", ""},
    Harness{"gdb_packets", run_gdb_packets, "", ""},
};

}  // namespace fuzz
