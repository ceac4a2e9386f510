// Board library: the millisecond tick, the busy-wait delay, integer to text and
// small string helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// The tick counter: SysTick periods since the last SysTickConfig. Defined with
// weak linkage, so that a strong definition elsewhere takes its place. While
// the tick runs only STD_IncTick changes it; everyone else only reads it and
// takes elapsed time as the unsigned 32-bit difference to an earlier reading,
// which stays right across the wrap from 2^32 - 1 to 0.
extern volatile std::uint32_t uwTick;
// The same counter under its second name.
inline volatile std::uint32_t& SysTickCnt = uwTick;

// Starts the tick: one period of HCLK / 1000 - 1 core cycles, HCLK as the
// clock registers set it now, at the lowest exception priority, then sets the
// count to 0. When HCLK is below 2 kHz the period does not fit the timer's
// reload register: the timer is left as it was and the count is still set to 0.
void SysTickConfig();

// Advances the tick by one, wrapping from 2^32 - 1 to 0. Called by the tick
// exception handler, once per period.
void STD_IncTick();

// Busy-waits until more than `ms` ticks have passed: it returns at the
// (ms + 1)-th tick after the call, so it lasts more than ms and at most ms + 1
// tick periods. The tick must be running and `ms` below 2^32 - 1. Once the
// watchdog runs, each tick that passes during the wait reloads it, and
// nothing else in the wait does.
void wait_sys_ms(std::uint32_t ms);

// Writes `number` as text in `base` (2 to 36, digits 0-9 then A-Z) with a
// leading minus sign when negative, no leading zeros, into `dest` with its NUL,
// and answers `dest`. Answers null and leaves `dest` untouched when `dest` is
// null, the base is out of range, or text and NUL need more than `dest_size` bytes.
char* itoa_x(std::int32_t number, char* dest, std::size_t dest_size, std::int32_t base);

// The count of characters before the first NUL of `str`, looking at no more
// than `size` of them: the smaller of the string's length and `size`.
std::size_t strlen_s(const char* str, std::size_t size);

// Copies `size` bytes one at a time from the lowest address up and answers
// `dest`. The two areas must not overlap.
void* memcpy_x(void* dest, const void* src, std::size_t size);
