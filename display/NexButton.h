// Button component: its caption, and reading a component's text back.
#pragma once

#include <cstdint>

#include "display/NexHardware.h"

// Sends NAME.txt="TEXT" for the record's name and `buffer`, the text
// unchanged. Awaits nothing. Name and text of more than 92 characters together
// (87 while the echo is on) are refused whole.
void NexBut_setText(NexEventObj* obj, const char* buffer);

// Sends "get NAME.txt", then takes frames off the receive queue until a string
// answer with a non-empty text comes or more than NEX_TIMEOUT ticks have
// passed since the command went out. Answers the length of the text stored in
// `buffer` (cut to `len` - 1 characters and NUL-terminated, see
// Nex_Recv_String), or 0 after the full time-out; return codes met on the way
// go to nex_lasterr, other frames are dropped. A name of more than 91
// characters (86 while the echo is on) is refused whole: nothing is sent and
// the answer is 0 at once.
std::uint16_t NexBut_getText(NexEventObj* obj, char* buffer, std::uint16_t len);
