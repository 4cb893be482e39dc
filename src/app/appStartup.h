// Start-up and shut-down steps of the application object that need no toolkit.
#pragma once
#include <string>

#include "src/device/UserInterface.h"

struct FrameGeometry {
    int x, y, width, height;
};

// Creates the queue's named mutex and starts its worker; failures are shown in plain
// boxes captioned "main" and start-up goes on.
void StartRaidLibraryWorker(kx::UserInterface& ui);
// Closes the mutex, clears the worker's run flag and waits for the worker, 5 s at a time,
// at most 20 times. Returns true when the worker ended.
bool StopRaidLibraryWorker();

// "Kalvex " followed by VERSION_NUM of section VERSION (default "1.0").
std::string MainWindowTitle();
// Reads Option of section CARD_TYPE (default "SAS") into CardType.
void ReadCardType();
// Top-left corner of the work area, 90% of its width and height.
FrameGeometry MainWindowGeometry(int x, int y, int w, int h);
// The About box's text, from the settings file read now.
std::string AboutText();
