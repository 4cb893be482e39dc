// What the port dialogs list and what their OK writes to the settings file.
#pragma once
#include <string>
#include <vector>

#include "src/device/UserInterface.h"

// Entries of the parallel-port dialog ("LPT1 at 378", ...), one per value of the
// registry's parallel device map whose name ends in 0, 1 or 3, in registry order.
std::vector<std::string> ListParallelPorts();
// LPT_BASE of a list entry ("LPT1 at 378" -> "0x378"); null for any other text.
const char* LptBaseOfEntry(const std::string& entry);
// OK of the parallel-port dialog: writes LPT_BASE of section LPT for a list entry; for
// any other text nothing is written. False when the settings file cannot be written.
bool StoreParallelPortChoice(const std::string& entry);

// Serial port names from GetSerialPortName for index 0, 1, 2 ... up to the first failure,
// in the order of their numbers (COM2 before COM10); other names after them, as found.
std::vector<std::string> ListSerialPorts();
// OK of the serial-port dialog: writes the text, possibly empty, as SERIAL_PORT_NAME of
// section SERIAL. False when the settings file cannot be written.
bool StoreSerialPortChoice(const std::string& name);

// The error box of a choice that could not be stored, naming the settings file.
void ReportSettingsNotSaved(kx::UserInterface& ui);
