/*
 * Loads the flash with its images and maps it onto the expander, maps three I2C controllers with
 * the SEEPROM on the first, then maps the phy registers and the route table. Installs a start-up
 * closure and powers the expander on, and the expander runs that closure. The closure holds shared
 * pointers to the phy registers and the SEEPROM, so they outlive the returned set.
 */
#include "sim/DefaultDevices.h"

#include "sim/EventLogImages.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/I2cController.h"
#include "sim/MfgRegionImage.h"
#include "sim/NorFlash.h"
#include "sim/PhyRegisters.h"
#include "sim/RouteTable.h"
#include "sim/SeepromChip.h"
#include "sim/StartUpLoad.h"

namespace sim {

DefaultDeviceSet AttachDefaultDeviceSet(Expander& expander) {
    DefaultDeviceSet set;
    // Boot loader, current and backup firmware, the manufacturing region and the two
    // event-log regions.
    set.flash = std::make_shared<NorFlash>(NorFlashConfig::AmdBottomBoot2MB());
    set.flash->Load(kBootLoaderBase, DefaultBootLoaderImage());
    set.flash->Load(kCurrentFirmwareBase, DefaultFirmwareImage());
    set.flash->Load(kBackupFirmwareBase, DefaultBackupFirmwareImage());
    set.flash->Load(kMfgRegionFlashBase, DefaultMfgRegionImage());
    set.flash->Load(kEventLogRegion6Base, DefaultEventLogRegion6());
    set.flash->Load(kEventLogRegion7Base, DefaultEventLogRegion7());
    // The mapping holds a shared pointer, which keeps the flash alive.
    expander.Map(kFlashWindowBase, kFlashWindowSize, set.flash);

    const uint32_t bases[3] = {kI2cBus1Base, kI2cBus2Base, kI2cBus3Base};
    for (unsigned i = 0; i < 3; ++i) {
        set.i2c[i] = std::make_shared<I2cController>();
        expander.Map(bases[i], kI2cBlockSize, set.i2c[i]);
    }
    set.seeprom = std::make_shared<SeepromChip>();
    set.seeprom->LoadDefaultContents();
    // The SEEPROM hangs off the first controller, that is, bus 1.
    set.i2c[0]->Attach(kSeepromAddress7, set.seeprom);

    set.phys = std::make_shared<PhyRegisters>();
    set.phys->MapOnto(expander);
    RouteTable::MapOnto(expander, MakeDefaultRouteTable());

    // The expander owns its start-up; the devices do not hold the expander.
    expander.SetStartUp([phys = set.phys, seeprom = set.seeprom](Expander& e) {
        phys->PowerOn();
        return ApplyStartUpImage(e, *seeprom);
    });
    expander.PowerOn();
    return set;
}

void AttachDefaultDevices(Expander& expander) {
    // The mappings keep the devices alive.
    static_cast<void>(AttachDefaultDeviceSet(expander));
}

}  // namespace sim
