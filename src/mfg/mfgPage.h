// The manufacturing-region conversion page.
#pragma once
#include "src/app/kalvexFrm.h"

// Builds the page in the main window's page panel (menu command 29).
void ShowMfgRegionPage(kalvexFrame& frame);
