// Kalvex's entry point: puts the simulated bench in place of the hardware, then runs the
// application.
#include <wx/app.h>

#include "sim/Bench.h"
#include "src/app/kalvexApp.h"

wxIMPLEMENT_APP_NO_MAIN(kalvexApp);

int main(int argc, char** argv) {
    sim::InstallDefaultBench();
    return wxEntry(argc, argv);
}
