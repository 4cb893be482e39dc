// The SMP reset needs the SMP device tree's selection, which only the main window has
// (kalvexFrame overrides this). A core without the window has no SMP target: the reset
// fails without a box or a log line.
#include "src/device/kalvexCore.h"

int kalvexCore::ResetExpanderSmp() { return STATUS_FAILED; }
