#include "controller/reset_report.h"

#include <cstdio>

#include "controller/main.h"
#include "platform/registers.h"

namespace {

// Names of exceptions NMI_EXCEPTION .. USAGEFAULT_EXCEPTION; any other is
// shown by its number.
constexpr std::size_t FAULT_NAME_SIZE = 11;  // "UsageFault" and its NUL
constexpr char FAULT_NAMES[][FAULT_NAME_SIZE] = {"NMI", "HardFault", "MemManage", "BusFault", "UsageFault"};
constexpr std::uint32_t FAULT_NAME_COUNT = sizeof FAULT_NAMES / sizeof FAULT_NAMES[0];

// The cause of a start that was not a power-on, fault excepted.
const char* resetUrsache(std::uint32_t flags) {
  if ((flags & (RCC_CSR_IWDGRSTF | RCC_CSR_WWDGRSTF)) != 0) return "watchdog";
  if ((flags & RCC_CSR_SFTRSTF) != 0) return "software";
  return "pin";
}

}  // namespace

std::size_t resetGrund(std::uint32_t flags, const FaultRecord* record, char* text, std::size_t size) {
  int length = 0;
  if ((flags & RCC_CSR_PORRSTF) != 0 || flags == 0) {
    text[0] = '\0';
  } else if (record != nullptr && (flags & (RCC_CSR_IWDGRSTF | RCC_CSR_WWDGRSTF)) == 0) {
    const std::uint32_t slot = record->exception - NMI_EXCEPTION;
    const bool named = slot < FAULT_NAME_COUNT;
    // A number printed with precision 0 is empty when it is 0: a named
    // exception shows its name alone.
    length = std::snprintf(text, size, "reset: fault %s%.0lu PC=0x%08lx CFSR=0x%08lx HFSR=0x%08lx\r\n",
                           named ? FAULT_NAMES[slot] : "exception ",
                           static_cast<unsigned long>(named ? 0 : record->exception),
                           static_cast<unsigned long>(record->pc), static_cast<unsigned long>(record->cfsr),
                           static_cast<unsigned long>(record->hfsr));
  } else {
    length = std::snprintf(text, size, "reset: %s\r\n", resetUrsache(flags));
  }
  const auto written = static_cast<std::size_t>(length);
  return written < size ? written : size - 1;
}

bool uart2_putResetGrund(std::uint32_t flags, const FaultRecord* record) {
  char text[RESET_TEXT_SIZE];
  if (resetGrund(flags, record, text, sizeof text) == 0) return false;
  uart2_putString(text);
  return true;
}

bool startTaste(bool gedrueckt, bool* gesperrt) {
  if (!gedrueckt) *gesperrt = false;
  return gedrueckt && !*gesperrt;
}
