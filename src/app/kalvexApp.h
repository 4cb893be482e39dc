// The application object: starts the RAID-library worker, reads the settings and shows the
// main window; at exit stops the worker.
#pragma once
#include <wx/app.h>

class kalvexFrame;

class kalvexApp : public wxApp {
public:
    bool OnInit() override;
    ~kalvexApp() override;
};

// Creates, places and shows the main window (OnInit's steps 3-7).
kalvexFrame* CreateMainWindow();
