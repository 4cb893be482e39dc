// What the main window's manufacturing methods share with the wx side.
#pragma once
#include <string>

class kalvexCore;

// Shows the serial-number dialog for core: 0 with the entry, -1 when cancelled. Set by
// the wx side when it is linked in; null in headless programs.
using MfgSerialDialogFn = int (*)(kalvexCore& core, const std::string& current, int maxLen,
                                  std::string& serial);
extern MfgSerialDialogFn MfgSerialDialogHook;
