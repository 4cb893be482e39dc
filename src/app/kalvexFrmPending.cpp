// Pages and commands whose builders are not in the program yet: they only say so in
// the status bar. Each moves to its own file when it is built.
#include "src/app/kalvexFrm.h"


// Controls of pages not built yet cannot exist, so these are never reached.
