// The devices of the default expander beyond its core: flash with its images, the I2C
// controllers with the SEEPROM, the configuration and phy register blocks.
#pragma once
#include <array>
#include <memory>

namespace sim {
class Expander;
class NorFlash;
class I2cController;
class SeepromChip;
class PhyRegisters;

// Maps the default devices onto the expander's bus, sets the expander's start-up (the
// phy and configuration registers at their power-on values, then the option records of
// the SEEPROM's image, sim/StartUpLoad.h; the flash, the SEEPROM, the I2C controllers and
// the route table are left as they are) and powers the expander on. A test that wants
// another start changes what it needs (the SEEPROM, the ISTWI address) and powers the
// expander on again (Expander::PowerOn).
void AttachDefaultDevices(Expander& expander);

// The same, handing back the devices so that a test can reach their switches.
struct DefaultDeviceSet {
    std::shared_ptr<NorFlash> flash;                       // at the flash window
    std::array<std::shared_ptr<I2cController>, 3> i2c;     // buses 1-3
    std::shared_ptr<SeepromChip> seeprom;                  // on bus 1
    std::shared_ptr<PhyRegisters> phys;
};
DefaultDeviceSet AttachDefaultDeviceSet(Expander& expander);
}  // namespace sim
