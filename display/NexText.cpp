/*
 * Builds a text assignment in one static buffer, sending it only if the link takes its length.
 */
#include "display/NexText.h"

#include <cstdio>

#include "display/NexHardware_internal.h"

namespace {

char cmd[NEX_BUFFER_SIZE];

}  // namespace

void NexText_setText(NexEventObj* obj, const char* buffer) {
  if (!Nex_CommandFits(std::snprintf(cmd, sizeof cmd, "%s.txt=\"%s\"", obj->name, buffer))) return;  // refused whole
  Nex_SendCommand(cmd);
}
