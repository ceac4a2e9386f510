#include "board/tellin_std.h"

#include "board/tellin_std_internal.h"
#include "platform/access.h"
#include "platform/iwdg.h"
#include "platform/nvic.h"
#include "platform/rcc.h"

__attribute__((weak)) volatile std::uint32_t uwTick = 0;

namespace {

constexpr std::uint32_t TICKS_PER_SECOND = 1000;  // one tick a millisecond

constexpr char ITOA_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::int32_t ITOA_BASE_MIN = 2;
constexpr std::int32_t ITOA_BASE_MAX = sizeof(ITOA_DIGITS) - 1;
// A minus sign, the 32 base-2 digits of the most negative number and the NUL.
constexpr std::size_t ITOA_BUFFER_SIZE = 34;

}  // namespace

void SysTickConfig() {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  SysTickConfigFor(clocks.HCLK_Frequency);
}

void SysTickConfigFor(std::uint32_t hclk) {
  const std::uint32_t ticks = hclk / TICKS_PER_SECOND - 1;
  // A reload that does not fit leaves the timer alone; nothing reports it.
  static_cast<void>(SysTick_Config(ticks));
  uwTick = 0;
}

void STD_IncTick() { uwTick = uwTick + 1; }

void wait_sys_ms(std::uint32_t ms) {
  const std::uint32_t SysTickCntHold = uwTick;
  std::uint32_t seen = SysTickCntHold;
  std::uint32_t now;
  while ((now = uwTick) - SysTickCntHold <= ms) {
    // Only a moving tick keeps the watchdog alive: a wait whose tick has
    // stopped ends in a watchdog reset.
    if (tick_moved(&seen, now)) IWDG_ReloadCounter();
    platform::cpu_relax();
  }
}

bool tick_moved(std::uint32_t* seen, std::uint32_t now) {
  const bool moved = now != *seen;
  *seen = now;
  return moved;
}

char* itoa_x(std::int32_t number, char* dest, std::size_t dest_size, std::int32_t base) {
  if (dest == nullptr || base < ITOA_BASE_MIN || base > ITOA_BASE_MAX) return nullptr;

  char text[ITOA_BUFFER_SIZE];
  std::size_t first = ITOA_BUFFER_SIZE - 1;
  text[first] = '\0';
  // The value is carried as zero or negative, so the most negative number
  // converts like any other; each remainder lies in -(base - 1)..0.
  std::int32_t neg = number < 0 ? number : -number;
  do {
    text[--first] = ITOA_DIGITS[-(neg % base)];
    neg /= base;
  } while (neg != 0);
  if (number < 0) text[--first] = '-';

  const std::size_t n = ITOA_BUFFER_SIZE - first;  // the text and its NUL
  if (n > dest_size) return nullptr;
  memcpy_x(dest, &text[first], n);
  return dest;
}

std::size_t strlen_s(const char* str, std::size_t size) {
  std::size_t n = 0;
  while (n < size && str[n] != '\0') ++n;
  return n;
}

void* memcpy_x(void* dest, const void* src, std::size_t size) {
  auto* to = static_cast<unsigned char*>(dest);
  const auto* from = static_cast<const unsigned char*>(src);
  for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  return dest;
}
