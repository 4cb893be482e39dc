// What the port dialogs list and what their OK writes to the settings file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "src/device/UserInterface.h"

// Entries of the parallel-port dialog ("LPT1 at 378", ...), one per value of the
// registry's parallel device map whose name ends in 0, 1 or 3, in registry order.
std::vector<std::string> ListParallelPorts();
// LPT_BASE of a list entry ("LPT1 at 378" -> "0x378"); null for any other text.
const char* LptBaseOfEntry(const std::string& entry);
// A stored LPT_BASE: hexadecimal with or without the prefix ("0x378", "278"); false for
// text that does not start with hexadecimal digits or a value over 0xFFFF.
bool ParseLptBase(const std::string& text, uint16_t* base);
// The list entry of the LPT_BASE stored in the settings file, by its value ("278" and
// "0x278" are "LPT2 at 278"); empty when none is stored or it is no base of the list.
std::string StoredParallelPortEntry();
// OK of the parallel-port dialog: writes LPT_BASE of section LPT for a list entry other
// than the stored one; for the stored entry or any other text nothing is written. False
// when the settings file cannot be written.
bool StoreParallelPortChoice(const std::string& entry);

// Serial port names from GetSerialPortName for index 0, 1, 2 ... up to the first failure,
// in the order of their numbers (COM2 before COM10); other names after them, as found.
std::vector<std::string> ListSerialPorts();
// SERIAL_PORT_NAME as stored in the settings file; empty when none is.
std::string StoredSerialPortName();
// OK of the serial-port dialog: writes the name as SERIAL_PORT_NAME of section SERIAL;
// an empty name (nothing chosen) or the stored one writes nothing, so that the stored
// port stays. False when the settings file cannot be written.
bool StoreSerialPortChoice(const std::string& name);

// The entry a port dialog shows chosen when it opens: the index of the stored port in
// the dialog's list, -1 when it is not there (or none is stored).
int StoredPortIndex(const std::vector<std::string>& entries, const std::string& stored);

// The error box of a choice that could not be stored, naming the settings file.
void ReportSettingsNotSaved(kx::UserInterface& ui);
