// SQLProcessor: the engine's out-of-memory handler (kdb_errno 501, a log
// record "Out of memory!", std::bad_alloc), the "No more memory" text, and
// the exit steps run in a fixed order when the process ends.
#include <memory>
#include <new>

#include "db/lib/sql/Common/sql_common.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/env/al_log.h"

namespace {

std::new_handler previous_handler = nullptr;
std::unique_ptr<SQLString> no_more_memory;
void (*exit_steps[SQLProcessor::NrExitSteps])() = {};

void sql_new_handler() {
  kdb_errno = KDB_E_MEMORY;
  log_mesg(__FILE__, __LINE__, "Memory", 0, "Out of memory!");
  throw std::bad_alloc();
}

}  // namespace

// The one instance. Held by a used pointer so that every program linking
// the engine's shared types also gets the start and stop object.
static SQLProcessor the_processor;
__attribute__((used)) SQLProcessor* sql_processor_instance = &the_processor;

SQLProcessor::SQLProcessor() {
  no_more_memory = std::make_unique<SQLString>("No more memory");
  previous_handler = std::set_new_handler(sql_new_handler);
}

SQLProcessor::~SQLProcessor() {
  for (auto* step : exit_steps)
    if (step) step();
  no_more_memory.reset();
  std::set_new_handler(previous_handler);
}

void SQLProcessor::SetExitStep(ExitStep step, void (*function)()) {
  if (step >= 0 && step < NrExitSteps) exit_steps[step] = function;
}

const SQLString& SQLProcessor::NoMoreMemory() {
  static const SQLString fallback("No more memory");
  return no_more_memory ? *no_more_memory : fallback;
}
