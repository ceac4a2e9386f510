// Progress bar component: its value.
#pragma once

#include <cstdint>

#include "display/NexHardware.h"

// Sends "NAME.val=VALUE" for the record's name, the value written as a signed
// 32-bit decimal number. A value whose text needs more than nine characters
// goes out with nothing after the equals sign. A command longer than the link
// takes (Nex_SendCommand) is refused whole.
void NexProgressBar_setValue(NexEventObj* obj, std::uint32_t number);
