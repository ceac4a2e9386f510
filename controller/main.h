// The dosing controller: start-up, the endless dosing loop, the plant lines,
// the console port and the mirror of the plant on the touch display.
//
// Its entry point is `main` (on the host the build names it firmware_main).
#pragma once

#include <cstdint>

// Plant input lines: bit-band alias words of the input data bits of the seven
// level lines (entries 0..6, level bits 0..6) and of the start key (entry 7).
// A word read gives 0 while the line is low; every line is active low.
inline constexpr unsigned SWITCH_COUNT = 8;
inline constexpr unsigned SWITCH_START_KEY = 7;
extern const std::uint32_t Switch[SWITCH_COUNT];

// The after-run offset added to every level reading: grows by one per
// after-run step, never shrinks while the program runs.
extern std::int32_t nachlaufOffset;

// Clocks of ports A, B and C on; level lines and start key inputs with
// pull-up, the other pins of the high halves of ports A and B (PA8 to PA15,
// PB8 to PB11) analog inputs, every other pin a push-pull output at 2 MHz
// driven low.
void PortConfig();

// Console port USART2: PA2 transmit, PA3 receive, 8N1, 4800 baud from the
// 36 MHz PCLK1 (a fixed divisor), transmitter and receiver on, no interrupt.
void uart2_init();

// Waits until USART2's transmit data register is empty, then writes `zeichen`.
void uart2_putChar(char zeichen);

// Sends each byte of `string` before its NUL with uart2_putChar.
void uart2_putString(const char* string);

// The system-tick exception handler: advances the tick, nothing else.
extern "C" void SysTick_Handler();

// Fills the seven display object records (page 0, component 1, no handlers).
void configNexObjects();

// The actuator family: the indicator's value (100 on, 0 off) goes to the
// display first, then the line is driven (high on, low off).
void pumpe(bool state);       // pump, PB6
void grob(bool state);        // coarse valve, PB7
void fein(bool state);        // fine valve, PC13
void leerBlasen(bool state);  // blow-out valve, PC2
void fehler(bool state);      // error lamp, PC1

// Sends `value` to the level bar when it lies in 0..100, otherwise 0.
void fuellstand(std::int8_t value);

// value * 100 / max rounded to the nearest integer, halves upwards; a value
// above max counts as max; a max of 0 gives 0.
std::uint8_t toPercent(std::uint8_t value, std::uint8_t max);

// Shows a level: the text "VALUE l", then the bar at its percentage of 255.
void setFuellstand(std::uint8_t value);

// The level: bit i set while level line i reads low, 0 to 127.
int SwitchesToInt();
