// The safe state the chip enters on every fault and every exception without a
// handler of its own: the application names the register stores that switch
// its outputs off (and its alarm on); the safe-state handler makes them first,
// before it touches the stack, then records the fault (platform/reset_cause.h)
// and resets the chip.
#pragma once

#include <cstdint>

// One store of a word to a register, e.g. a port's BSRR or BRR.
struct SafeStateStore {
  std::uint32_t address;
  std::uint32_t value;
};

// The application's stores, made in order, ended by an entry with address 0.
extern "C" const SafeStateStore SAFE_STATE_STORES[];
