// Set-up of the display port (USART3) and the debug echo port (USART1), and
// synchronous byte and string output on a port.
#pragma once

#include <cstdint>

#include "platform/usart.h"

// Echo port: clocks of port A and USART1 on, PA9 alternate-function push-pull
// output (transmit), PA10 floating input (receive), 115200 baud 8N1, no flow
// control, no clock output, port on. No interrupt.
void USART1_Init();

// Display port: clocks of port B and USART3 on, PB10 transmit, PB11 receive,
// 9600 baud 8N1, otherwise as USART1_Init. Its receive interrupt is enabled
// elsewhere (Nex_Init).
void USART3_Init();

// Waits until the transmit data register of `USARTx` is empty, then hands it
// `byte`; returns while the byte is still going out on the line.
void USART_SendByte(USART_TypeDef* USARTx, std::uint8_t byte);

// Sends each byte of `str` before its NUL with USART_SendByte; returns once the
// last one has been handed to the transmitter. `str` must be NUL-terminated.
void USART_SendString(USART_TypeDef* USARTx, const char* str);
