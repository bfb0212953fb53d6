// Every subsystem back to the state of a fresh process, so that one process
// can hold many runs. Used by the tests and the fuzz targets alike; needs
// nothing but the tool's library.
#pragma once

#include "archive/rar_reader.h"
#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "rename/safe_move.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"

namespace dorvtest {

inline void ResetProcessState() {
  ResetMessages();  // first: the open output files belong to the old run
  ResetOptions();
  ResetRunState();
  ResetCatalogueCrcs();
  ResetFoundCounts();
  ResetSortingConfig();
  ResetRenameEngine();
  ResetProgress();
  ResetOutcomes();
  platform::ResetTestHooks();
  ResetSafeMove();
}

}  // namespace dorvtest
