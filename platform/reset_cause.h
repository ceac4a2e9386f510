// Why the chip started: the reset flags of RCC_CSR, and the record the
// safe-state handler leaves of a fault before it resets the chip.
#pragma once

#include <cstdint>

#include "platform/access.h"
#include "platform/registers.h"


// What the safe-state handler found: the exception it was entered for (IPSR),
// the LR, PC and xPSR the core stacked (0 where the stack was not readable),
// and the fault status registers (CFSR, HFSR, DFSR, MMFAR, BFAR). It lives in RAM that start-up does not
// clear; `check` holds FAULT_RECORD_CHECK only while the rest is a record.
struct FaultRecord {
  std::uint32_t check;
  std::uint32_t exception;
  std::uint32_t lr;  // the stacked words, in the order the core stacks them
  std::uint32_t pc;
  std::uint32_t xpsr;
  std::uint32_t cfsr;  // the fault status registers from SCB_CFSR on, in address order
  std::uint32_t hfsr;
  std::uint32_t dfsr;
  std::uint32_t mmfar;
  std::uint32_t bfar;
};
inline constexpr std::uint32_t FAULT_RECORD_CHECK = 0xFA17C0DE;
extern "C" FaultRecord fault_record;

// Both called once, at start: inline, so they cost no call.

// Answers the reset flags of RCC_CSR (RCC_CSR_PINRSTF .. RCC_CSR_LPWRRSTF)
// and clears them (RMVF), so the next start sees only its own reset.
inline std::uint32_t RCC_TakeResetFlags() {
  const std::uint32_t csr = platform::read32(RCC_CSR);
  platform::write32(RCC_CSR, csr | RCC_CSR_RMVF);
  return csr & RCC_CSR_RESET_FLAGS;
}

// The fault record if it holds one, else null; either way its check word is
// cleared, so a record is reported by one start only.
inline const FaultRecord* TakeFaultRecord() {
  const bool held = fault_record.check == FAULT_RECORD_CHECK;
  fault_record.check = 0;
  return held ? &fault_record : nullptr;
}
