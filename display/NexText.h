// Text component: its content.
#pragma once

#include "display/NexHardware.h"

// Sends NAME.txt="TEXT" for the record's name and `buffer`, the text unchanged
// (nothing in it is escaped). A command longer than the link takes
// (Nex_SendCommand) is refused whole.
void NexText_setText(NexEventObj* obj, const char* buffer);
