// After a start that was not a power-on: the console line naming the cause,
// and the start key that counts only once it has been released since.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/reset_cause.h"

// Longest line, "reset: fault UsageFault PC=0x... CFSR=0x... HFSR=0x...\r\n", and its NUL.
inline constexpr std::size_t RESET_TEXT_SIZE = 80;

// Writes the line for the reset flags of RCC_CSR and the fault record (null:
// none) into `text` with its NUL and answers its length: "reset: watchdog",
// "reset: fault HardFault PC=0x08000abc CFSR=0x00000400 HFSR=0x40000000",
// "reset: software" or "reset: pin" (any other reset also pulls the reset
// pin), each ended by "\r\n". After a power-on (PORRSTF), or with no flag
// set, it writes an empty text and answers 0. A text longer than `size` - 1
// is cut there; `size` must not be 0.
std::size_t resetGrund(std::uint32_t flags, const FaultRecord* record, char* text, std::size_t size);

// Sends resetGrund's line on the console port, if there is one, and answers
// whether there was (the start was not a power-on).
bool uart2_putResetGrund(std::uint32_t flags, const FaultRecord* record);

// The start key as the dosing cycle takes it: pressed, and released at least
// once while `gesperrt` was set; a released key clears `gesperrt`.
bool startTaste(bool gedrueckt, bool* gesperrt);
