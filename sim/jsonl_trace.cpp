/*
 * Writes each record as one JSON line and flushes when finished.
 */
#include "sim/jsonl_trace.h"

#include "sim/json.h"

namespace sim {

void JsonlTrace::write(const Json& record) {
  out_.write(json_line(record));
  out_.write("\n");
}

void JsonlTrace::finished() { out_.flush(); }

}  // namespace sim
