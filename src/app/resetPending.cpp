// The in-band resets are not in the program yet. Until they are, these report failure
// without a box or a log line; the code that builds the SMP and the in-band SSP device
// trees replaces this file (or overrides the two methods in the main window).
#include "src/device/kalvexCore.h"

int kalvexCore::ResetExpanderSmp() { return STATUS_FAILED; }

int kalvexCore::ResetExpanderInband() { return STATUS_FAILED; }
