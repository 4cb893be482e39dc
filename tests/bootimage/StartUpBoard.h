// An expander powered on with a copy of a SEEPROM: its registers as its start-up left them.
#pragma once
#include <cstdint>

#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/PhyRegisters.h"
#include "sim/SeepromChip.h"
#include "src/device/PhyBlocks.h"

struct StartUpBoard {
    sim::Expander expander;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);
    bool taken = false;   // the image was whole and its records applied

    explicit StartUpBoard(const sim::SeepromChip& seeprom) {
        devices.seeprom->Load(0, seeprom.Contents(0, sim::kSeepromSize));
        taken = expander.PowerOn();
    }
    // ZONE_MASK0 (which 0) or ZONE_MASK1 (1) of a phy.
    uint32_t Mask(int phy, int which) const {
        return devices.phys->Phy(unsigned(phy), which == 0 ? ZONE_MASK0 : ZONE_MASK1);
    }
};
