// The trace writers of a run: the JSON Lines trace and the VCD waveforms,
// and the file each writes to.
#pragma once

#include "sim/jsonl_trace.h"
#include "sim/output_file.h"
#include "sim/vcd_trace.h"
