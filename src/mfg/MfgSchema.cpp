// The field schema of every manufacturing page: keys, places in the working image,
// types, bit fields, record fields and the comment blocks of the INI text.
#include <initializer_list>

#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgTexts.h"

namespace {

// Return entry n of the two comment tables that supply the comment blocks.
const char* C(int n) { return MfgCommentC[n]; }
const char* E(int n) { return MfgCommentE[n]; }

// One field of a Bits container: its name and the number of bits it spans.
struct BitDef {
    const char* name;
    int count;
};

// One field of an element-list record; count is its size in bytes, and the counts of a List add up
// to the record size.
struct RecordFieldDef {
    const char* name;
    const char* type;
    int count;
    const char* comment;
};

// Defines one page's descriptors, indices from 0 in definition order.
class PageBuilder {
public:
    // table_ is the shared field map, prefix_ is prepended to every path, and page_ is the base
    // that offsets count from. next_ numbers each descriptor, so one builder per page numbers its
    // fields in call order, and WriteMfgPageSection sorts by that number.
    PageBuilder(MfgFieldMap& table, const std::string& prefix, uint8_t* page)
        : table_(table), prefix_(prefix), page_(page) {}

    // Size is the type's width, so a "U16" at offset 4 covers page bytes 4 and 5.
    void Scalar(const char* path, int offset, const char* type, const char* comment = "") {
        MfgFieldDesc d;
        d.address = page_ + offset;
        d.size = mfg::TypeWidth(type);
        d.type = type;
        d.comment = comment;
        Add(path, d);
    }
    // Size is in bytes. A size of -1 marks an array whose length LoadPage fills in from the page,
    // as with PageCodes.
    void Array(const char* path, int offset, const char* type, int size,
               const char* comment = "") {
        MfgFieldDesc d;
        d.address = page_ + offset;
        d.size = size;
        d.type = type;
        d.comment = comment;
        Add(path, d);
    }
    // Members are given from the most significant field down, and ComposeFieldText walks them in
    // reverse. Every Bits call in this file has counts that add up to the container width, e.g.
    // 4+4 for the U8 fan pattern.
    void Bits(const char* path, int offset, const char* type, std::initializer_list<BitDef> bits,
              const char* comment = "") {
        MfgFieldDesc d;
        d.address = page_ + offset;
        d.type = type;
        d.size = mfg::TypeWidth(type);
        d.bits = 8 * d.size;
        d.comment = comment;
        for (const BitDef& b : bits) MfgConverter::AddFieldMember(b.name, type, b.count, d.members, "");
        Add(path, d);
    }
    // address and size default to null and -1, and LoadPage points them at an element page's
    // records. The type is the record type with "*" appended.
    void List(const char* path, const char* recordType, std::initializer_list<RecordFieldDef> fields,
              const char* comment, uint8_t* address = nullptr, int size = -1) {
        MfgFieldDesc d;
        d.address = address;
        d.size = size;
        d.type = std::string(recordType) + "*";
        d.comment = comment;
        for (const RecordFieldDef& f : fields)
            MfgConverter::AddFieldMember(f.name, f.type, f.count, d.members, f.comment);
        Add(path, d);
    }

private:
    void Add(const char* path, MfgFieldDesc& d) {
        // The index advances even when emplace keeps an existing descriptor, so numbers may skip
        // but the order holds.
        d.index = next_++;
        table_.emplace(prefix_ + path, d);   // an existing key keeps its descriptor
    }
    MfgFieldMap& table_;
    std::string prefix_;
    uint8_t* page_;
    int next_ = 0;
};

// PageLength sits at 0 and PageId at 2. They are never printed but take indices 0 and 1. structure
// goes in front of "PageHeader." for headers whose keys carry a structure name.
void AddHeader(PageBuilder& p, const char* structure = "") {
    std::string s(structure);
    p.Scalar((s + "PageHeader.PageLength").c_str(), 0, "U16");
    p.Scalar((s + "PageHeader.PageId").c_str(), 2, "U16");
}

// The fixed part shared by the seven element pages.
void AddElementFixed(PageBuilder& p, const char* code, const char* count, const char* control,
                     const char* interval, const char* text) {
    // The fixed part fills offsets 4 to 31: bytes 4-7, U16 intervals at 8 and 10, and 20 text
    // bytes at 12. NumberOfElements at 5 is the byte LoadPage reads as the record count. The text
    // key contains "Text", so printable bytes print as text.
    AddHeader(p);
    p.Scalar("ElementTypeInfo.ElementTypeCode", 4, "U8", code);
    p.Scalar("ElementTypeInfo.NumberOfElements", 5, "U8", count);
    p.Scalar("ElementTypeInfo.ControlMethod", 6, "U8", control);
    p.Scalar("ElementTypeInfo.Var1.NextPollFirstElement", 7, "U8");
    p.Scalar("ElementTypeInfo.PollingInterval", 8, "U16", interval);
    p.Scalar("ElementTypeInfo.Var2.RunningPollInterval", 10, "U16", interval);
    p.Array("ElementTypeInfo.Text(0-19)", 12, "U8*", 20, text);
}

// Shared by the six storage-enclosure patterns. Read from bit 0, Led1 takes bits 0-1, Led5 bits
// 8-9, and Reserved the top 6 bits of the U16.
const std::initializer_list<BitDef> kStorageEnclosureBits = {
    {"Reserved", 6}, {"Led5", 2}, {"Led4", 2}, {"Led3", 2}, {"Led2", 2}, {"Led1", 2}};

}  // namespace

void MfgConverter::AddFieldMember(const std::string& name, const std::string& type, int count,
                                  MfgMemberList& list, const char* comment) {
    // Members are shared pointers, so descriptors copied into the map share them. A null comment
    // is stored as an empty one.
    auto m = std::make_shared<MfgMemberDesc>();
    m->name = name;
    m->type = type;
    m->count = count;
    m->comment = comment ? comment : "";
    list.push_back(std::move(m));
}

void MfgConverter::InitMfgFieldTable() {
    MfgWorkImage& im = MfgImage;
    {
        // Each block builds one page: the prefix is the page's section name plus a dot, and the
        // buffer is that page's place in the working image.
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_POLLING_INTERVAL.", im.PollingInterval);
        AddHeader(p);
        p.Scalar("PostInitWaitTime", 4, "U16", C(1));
        p.Scalar("BasePollingInterval", 6, "U16", C(1));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_GPIO_CFG.", im.GpioCfg);
        AddHeader(p);
        // Read from bit 0, Reserved1 takes bits 0-3, GrpCfg1 bits 4-7, and so on up to
        // PwrOnGrpCfg3 at bits 28-31.
        p.Bits("Cfg.GpioGrpCfg.Bits.", 4, "U32",
               {{"PwrOnGrpCfg3", 4}, {"PwrOnGrpCfg2", 4}, {"PwrOnGrpCfg1", 4}, {"Reserved2", 4},
                {"GrpCfg3", 4}, {"GrpCfg2", 4}, {"GrpCfg1", 4}, {"Reserved1", 4}},
               C(2));
        p.Scalar("Cfg.VSPattern0.Dword", 8, "U32", C(3));
        p.Scalar("Cfg.VSPattern1.Dword", 12, "U32", C(3));
        p.Scalar("Cfg.VSPattern2.Dword", 16, "U32", C(3));
        p.Scalar("Cfg.VSPattern3.Dword", 20, "U32", C(3));
        // Read from bit 0, PatSel1 takes bits 0-3, the six OnOff fields take two bits each from
        // bit 12, and Reserved takes the top byte.
        p.Bits("Cfg.GpioGrpCfg.Pattern.Bits.", 24, "U32",
               {{"Reserved", 8}, {"PwrOnG3OnOff", 2}, {"PwrOnG2OnOff", 2}, {"PwrOnG1OnOff", 2},
                {"G3OnOff", 2}, {"G2OnOff", 2}, {"G1OnOff", 2}, {"PatSel3", 4}, {"PatSel2", 4},
                {"PatSel1", 4}},
               C(4));
        p.Scalar("Cfg.Gpio8.Bits.Direction", 28, "U8", C(5));
        // The Gpio8 reserved bytes keep their own index but are filtered out when printed.
        p.Scalar("Cfg.Gpio8.Bits.Reserved1", 29, "U8");
        p.Scalar("Cfg.Gpio8.Bits.Active", 30, "U8", C(6));
        p.Scalar("Cfg.Gpio8.Bits.Reserved2", 31, "U8");
        // Builds twelve U32 fields at offsets 32 to 79 with comments C(7) to C(18). Each path is a
        // plain concatenation, e.g. "Cfg.GpioGrp1Direction.Dword.Low", then ".High", then the same
        // for Active.
        const char* groups[] = {"Cfg.GpioGrp1", "Cfg.GpioGrp2", "Cfg.GpioGrp3"};
        int offset = 32;
        int comment = 7;
        for (const char* g : groups) {
            for (const char* what : {"Direction", "Active"}) {
                for (const char* half : {".Dword.Low", ".Dword.High"}) {
                    std::string path = std::string(g) + what + half;
                    p.Scalar(path.c_str(), offset, "U32", C(comment));
                    offset += 4;
                    ++comment;
                }
            }
        }
        // The three group bytes share comment C(19), and the reserved byte at 83 is not printed.
        p.Scalar("Cfg.GpioGrpApplication.Bits.Group1", 80, "U8", C(19));
        p.Scalar("Cfg.GpioGrpApplication.Bits.Group2", 81, "U8", C(19));
        p.Scalar("Cfg.GpioGrpApplication.Bits.Group3", 82, "U8", C(19));
        p.Scalar("Cfg.GpioGrpApplication.Bits.Reserved", 83, "U8");
    }
    {
        PageBuilder p(MfgFieldTable, "SUPPORTED_DIAGNOSTIC_PAGES.", im.DiagnosticPages);
        AddHeader(p);
        p.Scalar("Info.NumberOfPages", 4, "U8", C(34));
        // Size stays -1 until LoadPage sets it from the page, and until then the value prints
        // empty.
        p.Array("PageCodes", 5, "U8*", -1, C(35));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE.", im.SupportedEleType);
        AddHeader(p);
        p.Scalar("Info.NumberOfElementTypes", 4, "U8", C(36));
        // LoadPage sizes this array the same way, finding it under the key
        // "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE.Info.ElementTypes".
        p.Array("Info.ElementTypes", 5, "U8*", -1, C(37));
    }

    // Element pages.
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_DEVICE.", im.Device.Fixed);
        AddElementFixed(p, E(1), E(2), E(3), E(4), E(5));
        // A 28-byte record (20+1+1+1+1+4). Keys print as, for example,
        // "ElementIdentityHdr<0>.DeviceId", and "Reserved(0-3)" is consumed but skipped.
        p.List("ElementIdentityHdr", "ELEMENT_IDENTITY_DEVICE",
               {{"ElementText(0-19)", "U8*", 20, E(31)},
                {"DeviceId", "U8", 1, E(32)},
                {"BayNumber", "U8", 1, ""},
                {"ActualNumberOfPhyDescriptors", "U8", 1, ""},
                {"NotAllPhy", "U8", 1, ""},
                {"Reserved(0-3)", "U8*", 4, ""}},
               E(6));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_POWER_SUPPLY.", im.PowerSupply.Fixed);
        AddElementFixed(p, E(7), E(8), E(9), E(4), E(5));
        // A 64-byte record. Only "ElementIdentityHdr.ElementText(0-19)" has "Text" in its key, so
        // PartNumber and RevisionNumber never take the text path.
        p.List("powerSupplyDataBlock", "POWER_SUPPLY_IDENTITY",
               {{"ElementIdentityHdr.ElementText(0-19)", "U8*", 20, E(33)},
                {"ElementIdentityHdr.DeviceId", "U8", 1, E(32)},
                {"ElementIdentityHdr.RedundantPowerSupplyId", "U8", 1, ""},
                {"ElementIdentityHdr.GpioPinPowerSupplyPresence", "U8", 1, ""},
                {"ElementIdentityHdr.GpioPinPowerSupplyShutDown", "U8", 1, ""},
                {"I2cIdentifier.I2cAddress.Addr1.Byte", "U8", 1, E(34)},
                {"I2cIdentifier.I2cAddress.Addr2.Byte", "U8", 1, ""},
                {"I2cIdentifier.I2cChannel", "U8", 1, E(35)},
                {"I2cIdentifier.Reserved", "U8", 1, ""},
                {"I2cIdentifier.GetRegOffset", "U32", 4, ""},
                {"I2cIdentifier.SetRegOffset", "U32", 4, ""},
                {"PartDetails.PartNumber(0-11)", "U8*", 12, ""},
                {"PartDetails.RevisionNumber(0-7)", "U8*", 8, ""},
                {"MonitoringDeviceID", "U8", 1, E(36)},
                {"Reserved1", "U8", 1, ""},
                {"ControllingDeviceID0", "U8", 1, E(37)},
                {"ControllingDeviceID1", "U8", 1, ""},
                {"TimerValue", "U32", 4, E(38)}},
               E(10));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_COOLING.", im.Cooling.Fixed);
        AddElementFixed(p, E(11), E(12), E(13), E(4), E(5));
        // A 68-byte record: identity header 24, I2C identifier 12, part details 20, three U16
        // thresholds 6, MaxFanSpeed 2 and four monitoring ids 4.
        p.List("coolingDataBlock", "COOLING_IDENTITY",
               {{"ElementIdentityHdr.ElementText(0-19)", "U8*", 20, E(33)},
                {"ElementIdentityHdr.DeviceId", "U8", 1, E(32)},
                {"ElementIdentityHdr.Reserved", "U8", 1, ""},
                {"ElementIdentityHdr.GpioPinLed1", "U8", 1, E(39)},
                {"ElementIdentityHdr.GpioPinLed2", "U8", 1, E(40)},
                {"I2cIdentifier.I2cAddress.Addr1.Byte", "U8", 1, E(41)},
                {"I2cIdentifier.I2cAddress.Addr2.Byte", "U8", 1, ""},
                {"I2cIdentifier.I2cChannel", "U8", 1, E(41)},
                {"I2cIdentifier.Reserved", "U8", 1, ""},
                {"I2cIdentifier.GetRegOffset", "U32", 4, ""},
                {"I2cIdentifier.SetRegOffset", "U32", 4, ""},
                {"PartDetails.PartNumber(0-11)", "U8*", 12, E(42)},
                {"PartDetails.RevisionNumber(0-7)", "U8*", 8, E(43)},
                {"Thresholds.HighSpeed", "U16", 2, E(44)},
                {"Thresholds.MediumSpeed", "U16", 2, E(45)},
                {"Thresholds.LowSpeed", "U16", 2, E(46)},
                {"MaxFanSpeed", "U16", 2, E(47)},
                {"MonitoringDeviceID.ID1", "U8", 1, E(48)},
                {"MonitoringDeviceID.ID2", "U8", 1, ""},
                {"MonitoringDeviceID.ID3", "U8", 1, ""},
                {"MonitoringDeviceID.ID4", "U8", 1, ""}},
               E(14));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_TEMP_SENSOR.", im.TempSensor.Fixed);
        AddElementFixed(p, E(15), E(16), E(17), E(4), E(5));
        // A 44-byte record: identity header 24 (20+1+1+2), I2C identifier 12, four threshold bytes
        // and four controlling ids.
        p.List("tempSensorDataBlock", "TEMP_SENSOR_IDENTITY",
               {{"ElementIdentityHdr.ElementText(0-19)", "U8*", 20, E(33)},
                {"ElementIdentityHdr.DeviceId", "U8", 1, E(32)},
                {"ElementIdentityHdr.Reserved", "U8", 1, ""},
                {"ElementIdentityHdr.Reserved2", "U16", 2, ""},
                {"I2cIdentifier.I2cAddress.Addr1.Byte", "U8", 1, E(49)},
                {"I2cIdentifier.I2cAddress.Addr2.Byte", "U8", 1, ""},
                {"I2cIdentifier.I2cChannel", "U8", 1, E(50)},
                {"I2cIdentifier.Reserved", "U8", 1, ""},
                {"I2cIdentifier.GetRegOffset", "U32", 4, ""},
                {"I2cIdentifier.SetRegOffset", "U32", 4, ""},
                {"Thresholds.HighCritical", "U8", 1, E(51)},
                {"Thresholds.HighWarning", "U8", 1, E(52)},
                {"Thresholds.LowWarning", "U8", 1, E(53)},
                {"Thresholds.LowCritical", "U8", 1, E(54)},
                {"ControllingDeviceID.ID1", "U8", 1, E(48)},
                {"ControllingDeviceID.ID2", "U8", 1, ""},
                {"ControllingDeviceID.ID3", "U8", 1, ""},
                {"ControllingDeviceID.ID4", "U8", 1, ""}},
               E(18));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_ENCLOSURE.", im.Enclosure.Fixed);
        AddElementFixed(p, E(23), E(24), E(25), E(4), E(5));
        // A 28-byte record: 20 text bytes, DeviceId, a reserved byte, five LED pins and the power
        // LED pin.
        p.List("ElementIdentityHdr", "ELEMENT_IDENTITY_ENCLOSURE",
               {{"ElementText(0-19)", "U8*", 20, E(33)},
                {"DeviceId", "U8", 1, E(32)},
                {"Reserved", "U8", 1, ""},
                {"GpioPinLed1", "U8", 1, E(56)},
                {"GpioPinLed2", "U8", 1, ""},
                {"GpioPinLed3", "U8", 1, ""},
                {"GpioPinLed4", "U8", 1, ""},
                {"GpioPinLed5", "U8", 1, ""},
                {"GpioPinPowerLed", "U8", 1, E(57)}},
               E(26));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_AUDIBLE_ALARM.", im.AudibleAlarm.Fixed);
        AddElementFixed(p, E(19), E(20), E(21), E(4), E(5));
        // A 24-byte record; the two reserved bytes are consumed but never printed.
        p.List("ElementIdentityHdr", "ELEMENT_IDENTITY_AUDIBLE_ALARM",
               {{"ElementText(0-19)", "U8*", 20, E(33)},
                {"DeviceId", "U8", 1, E(32)},
                {"Reserved1", "U8", 1, ""},
                {"GpioPin", "U8", 1, E(55)},
                {"Reserved2", "U8", 1, ""}},
               E(22));
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_ARRAY_DEVICE.", im.ArrayDevice.Fixed);
        AddElementFixed(p, E(27), E(28), E(29), E(4), E(5));
        // Uses the same 28-byte layout as the device record.
        p.List("ElementIdentityHdr", "ELEMENT_IDENTITY_ARRAY_DEVICE",
               {{"ElementText(0-19)", "U8*", 20, E(33)},
                {"DeviceId", "U8", 1, E(32)},
                {"BayNumber", "U8", 1, ""},
                {"ActualNumberOfPhyDescriptors", "U8", 1, ""},
                {"NotAllPhy", "U8", 1, ""},
                {"Reserved(0-3)", "U8*", 4, ""}},
               E(30));
    }

    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_PATTERN.", im.Pattern);
        AddHeader(p);
        // Eight U8 drive patterns at offsets 4 to 11, then fan bits at 12 and a reserved byte at
        // 13.
        p.Scalar("Pat.DiskDrive.SlotEmpty.Byte", 4, "U8", C(20));
        p.Scalar("Pat.DiskDrive.OnLine.Byte", 5, "U8", C(21));
        p.Scalar("Pat.DiskDrive.Identify.Byte", 6, "U8", C(22));
        p.Scalar("Pat.DiskDrive.Rebuilding.Byte", 7, "U8", C(23));
        p.Scalar("Pat.DiskDrive.Failed.Byte", 8, "U8", C(24));
        p.Scalar("Pat.DiskDrive.PredictedFailed.Byte", 9, "U8", C(25));
        p.Scalar("Pat.DiskDrive.DegradedArray.Byte", 10, "U8", C(26));
        p.Scalar("Pat.DiskDrive.RqstHotSpare.Byte", 11, "U8");
        p.Bits("Pat.Fan.Bits.", 12, "U8", {{"FaultPattern", 4}, {"OkPattern", 4}}, C(27));
        p.Scalar("Pat.Reserved", 13, "U8");
        const char* enclosure[] = {"StorageEnclosurePowerOnPat", "TempSensorHighWarnfaultPat",
                                   "TempSensorLowWarnfaultPat", "FanFailedFaultPat",
                                   "DiskDriveFailedFaultPat", "FirmwareDownloadFailedFaultPat"};
        // Six U16 containers at offsets 14, 16, and so on to 24, with comments C(28) to C(33); the
        // reserved U16 follows at 26.
        for (int i = 0; i < 6; ++i) {
            std::string path = std::string("Pat.StorageEnclosure.") + enclosure[i] + ".Bits.";
            p.Bits(path.c_str(), 14 + 2 * i, "U16", kStorageEnclosureBits, C(28 + i));
        }
        p.Scalar("Pat.StorageEnclosure.Reserved", 26, "U16");
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_SGPIO_CFG.", im.SgpioCfg);
        AddHeader(p);
        // Read from bit 0, FirstSio is bit 0 and Reserved2 the top four bits; the counts add up to
        // 16.
        p.Bits("Cfg.SgpioControlInfo.Bits.", 4, "U16",
               {{"Reserved2", 4}, {"SGPIODiskPresence", 1}, {"SGPIOStatus", 1}, {"SGPIOFault", 1},
                {"SGPIOActivity", 1}, {"Reserved1", 2}, {"SGPIOSel", 1}, {"SioCtrlODEn", 1},
                {"FilterEnable", 1}, {"ClkEnable", 1}, {"SioMode", 1}, {"FirstSio", 1}});
        // Value takes bits 0-14 and Reserved bit 15.
        p.Bits("Cfg.ClockDivide.", 6, "U16", {{"Reserved", 1}, {"Value", 15}});
        p.Bits("Cfg.SecondDWord.Bits.", 8, "U32",
               {{"Reserved3", 2}, {"DeviceCount", 6}, {"RateB", 4}, {"RateA", 4}, {"ForceOff", 4},
                {"MaxOn", 4}, {"StretchOff", 4}, {"StretchOn", 4}});
    }
    {
        PageBuilder p(MfgFieldTable, "MFG_CFG_PAGE_SGPIO_PATTERN.", im.SgpioPattern);
        AddHeader(p);
        // These fields have no comment text, so each prints with an empty block between two
        // separators.
        p.Scalar("Pat.DiskDrive.SlotEmpty.Byte", 4, "U8");
        p.Scalar("Pat.DiskDrive.OnLine.Byte", 5, "U8");
        p.Scalar("Pat.DiskDrive.Identify.Byte", 6, "U8");
        p.Scalar("Pat.DiskDrive.Rebuilding.Byte", 7, "U8");
        p.Scalar("Pat.DiskDrive.Failed.Byte", 8, "U8");
        p.Scalar("Pat.DiskDrive.PredictedFailed.Byte", 9, "U8");
    }
    // The HAL pages go into the same table after the configuration pages.
    InitHalFieldTable();
}

void MfgConverter::InitHalFieldTable() {
    MfgWorkImage& im = MfgImage;
    {
        PageBuilder p(MfgFieldTable, "HAL_BOOT_RECORD.HAL_BootRecPage.", im.BootRecord);
        AddHeader(p);
        const int r = 4;   // the record starts after the page header
        // Two U32 values per 8-byte array here. RouteGroupDescriptor's 20 bytes give ten U16
        // values, and RouteGroup's 36 bytes give single bytes.
        p.Scalar("bootRec.Signature", r + 0, "U32");
        p.Scalar("bootRec.ExpanderWwn.Word.High", r + 4, "U32");
        p.Scalar("bootRec.ExpanderWwn.Word.Low", r + 8, "U32");
        p.Array("bootRec.SmpRptMfgFormat(0-1)", r + 12, "U32*", 8);
        p.Array("bootRec.VendorIdent(0-1)", r + 20, "U32*", 8);
        p.Array("bootRec.ProductIdent(0-3)", r + 28, "U32*", 16);
        p.Scalar("bootRec.ProductRevLevel", r + 44, "U32");
        // ComponentReserved is printed because its last component does not start with "Reserve";
        // bootRec.Reserved at r+212 is not printed.
        p.Scalar("bootRec.ComponentReserved", r + 48, "U32");
        p.Array("bootRec.SmpRptMfgVendor(0-1)", r + 52, "U32*", 8);
        p.Scalar("bootRec.SmpRptGeneralRsvd08", r + 60, "U32");
        p.Array("bootRec.EnclosureLogicalId(0-1)", r + 64, "U32*", 8);
        p.Scalar("bootRec.SmpRptGeneralRsvd20", r + 72, "U32");
        p.Scalar("bootRec.SmpRptGeneralRsvd24", r + 76, "U32");
        p.Scalar("bootRec.SpinupControl", r + 80, "U32");
        p.Array("bootRec.PhyEnables(0-1)", r + 84, "U32*", 8);
        p.Array("bootRec.IclConfig(0-1)", r + 92, "U32*", 8);
        p.Array("bootRec.TxPolarity(0-1)", r + 100, "U32*", 8);
        p.Array("bootRec.RxPolarity(0-1)", r + 108, "U32*", 8);
        p.Scalar("bootRec.ConnectorInfo", r + 116, "U32");
        p.Scalar("bootRec.PhyConfig", r + 120, "U32");
        p.Scalar("bootRec.PhyRxCtl", r + 124, "U32");
        p.Scalar("bootRec.PhyTxSasCtl", r + 128, "U32");
        p.Scalar("bootRec.PhyTxSataCtl", r + 132, "U32");
        p.Array("bootRec.SubRoute(0-1)", r + 136, "U32*", 8);
        p.Array("bootRec.TabRoute(0-1)", r + 144, "U32*", 8);
        p.Bits("bootRec.SgpioControl.u.Bits.", r + 152, "U32",
               {{"ClkDivider", 16}, {"Reserved", 8}, {"DeviceCount", 8}});
        p.Array("bootRec.RouteGroupDescriptor(0-9)", r + 156, "U16*", 20);
        p.Array("bootRec.RouteGroup(0-35)", r + 176, "U8*", 36);
        p.Scalar("bootRec.Reserved", r + 212, "U32");
        // Read from bit 0, Reserved_CheckSum takes bits 0-7, OptRecordPresent bit 8,
        // EnableHeartbeat bit 9, HeartbeatGpioNum bits 10-12 and Reserved_31_to_12 bits 13-31.
        p.Bits("bootRec.BootControl.u.Bits.", r + 216, "U32",
               {{"Reserved_31_to_12", 19}, {"HeartbeatGpioNum", 3}, {"EnableHeartbeat", 1},
                {"OptRecordPresent", 1}, {"Reserved_CheckSum", 8}});
    }
    // The three channels share one layout, each with its own section prefix and page buffer.
    AddIstwiChannelFields(im.IstwiChannel0, "ISTWI_CHANNEL_0.HAL_IstwiChannelZeroPage.");
    AddIstwiChannelFields(im.IstwiChannel1, "ISTWI_CHANNEL_1.HAL_IstwiChannelOnePage.");
    AddIstwiChannelFields(im.IstwiChannelSep, "ISTWI_CHANNEL_SEP.HAL_IstwiChannelSepPage.");
    {
        PageBuilder p(MfgFieldTable, "INQUIRY_DATA.HAL_InquiryDataPage.", im.InquiryData);
        AddHeader(p);
        // Eight single-byte fields at offsets 4 to 11.
        p.Scalar("inquiryData.Peripheral", 4, "U8");
        p.Scalar("inquiryData.RmbDevTypeModifier", 5, "U8");
        p.Scalar("inquiryData.IsoAnsi", 6, "U8");
        p.Scalar("inquiryData.AencTrmiopRespDataFormat", 7, "U8");
        p.Scalar("inquiryData.AdditionalLength", 8, "U8");
        p.Scalar("inquiryData.Sccs", 9, "U8");
        p.Scalar("inquiryData.MiscControl1", 10, "U8");
        p.Scalar("inquiryData.MiscControl2", 11, "U8");
    }
    {
        PageBuilder p(MfgFieldTable, "MEM_CONTROL.HAL_MemCtrlPage.", im.MemControl);
        AddHeader(p);
        p.Scalar("memCtrlData.CsControl0", 4, "U32");
        p.Scalar("memCtrlData.CsControl1", 8, "U32");
        p.Scalar("memCtrlData.CsControl2", 12, "U32");
        p.Scalar("memCtrlData.CsControl3", 16, "U32");
    }
    {
        PageBuilder p(MfgFieldTable, "WATCHDOG_TIMER.HAL_WatchDogPage.", im.WatchdogTimer);
        AddHeader(p);
        p.Scalar("watchDogTimerData.TimerPrescaler", 4, "U32");
        p.Scalar("watchDogTimerData.Timeout", 8, "U32");
    }
    {
        PageBuilder p(MfgFieldTable, "HAL_SCSI_COMMAND_CONTROL.HAL_SCSICmdCtrlPage.",
                      im.ScsiCommandControl);
        AddHeader(p);
        // Read from bit 0, TestUnitReady is bit 0, Inquiry bit 1, TaskManagement bit 2,
        // InvalidLunChecking bit 3 and RequestSense bit 4.
        p.Bits("scsiCommandData.u.Bits.", 4, "U32",
               {{"Reserved", 27}, {"RequestSense", 1}, {"InvalidLunChecking", 1},
                {"TaskManagement", 1}, {"Inquiry", 1}, {"TestUnitReady", 1}});
    }
    {
        // The header fields carry the structure name; the element list does not.
        PageBuilder p(MfgFieldTable, "HAL_PHY_CONNECTOR_INFO.", im.PhyConnectorInfo);
        // Header keys become
        // "HAL_PHY_CONNECTOR_INFO.HAL_PhyConnectorInfoPage.PageHeader.PageLength", which stays
        // under the section prefix that WriteMfgPageSection scans.
        AddHeader(p, "HAL_PhyConnectorInfoPage.");
        // Unlike the element pages, address and size are fixed here: 4-byte records from page
        // offset 4, giving keys such as "PhyConnector<0>.PhysicalLink".
        p.List("PhyConnector", "HAL_PHY_CONNECTOR_INFO",
               {{"Reserved", "U8", 1, ""},
                {"PhysicalLink", "U8", 1, ""},
                {"ElementIndex", "U8", 1, ""},
                {"ConnectorType", "U8", 1, ""}},
               "", im.PhyConnectorInfo + 4, 4 * MFG_PHY_CONNECTORS);
    }
}

void MfgConverter::AddIstwiChannelFields(uint8_t* page, const std::string& prefix) {
    // One builder per channel, so each channel's indices start at 0.
    PageBuilder p(MfgFieldTable, prefix, page);
    AddHeader(p);
    // Read from bit 0, MasterEnable is bit 0, SlaveEnable bit 1, IbmlEnable bit 2 and Reserved
    // bits 3-31.
    p.Bits("Control.u.Bits.", 4, "U32",
           {{"Reserved", 29}, {"IbmlEnable", 1}, {"SlaveEnable", 1}, {"MasterEnable", 1}});
    p.Bits("IntEnable.u.Bits.", 8, "U32", {{"Reserved", 30}, {"SlaveIntrEn", 1}, {"MasterIntrEn", 1}});
    p.Bits("MasterIntEnable.u.Bits.", 12, "U32", {{"IntEn", 28}, {"Reserved", 4}});
    p.Bits("WrapperSpikeFilter.u.Bits.", 16, "U32", {{"Reserved", 26}, {"FilterStages", 6}});
    p.Bits("ClkDivider.u.Bits.", 20, "U32", {{"Reserved", 28}, {"DividerValue", 4}});
    // TimerValue takes bits 0-14, TimerEnable bit 15 and Reserved the upper 16 bits.
    p.Bits("WaitTimer.u.Bits.", 24, "U32", {{"Reserved", 16}, {"TimerEnable", 1}, {"TimerValue", 15}});
    const char* wrappers[] = {"WrapperSdaSetup.u.Bits.", "WrapperSdaHold.u.Bits.",
                              "WrapperSclHigh.u.Bits.", "WrapperSclLow.u.Bits."};
    // The four wrapper registers sit at offsets 28, 32, 36 and 40, each with ClockCount in its low
    // 16 bits.
    for (int i = 0; i < 4; ++i)
        p.Bits(wrappers[i], 28 + 4 * i, "U32", {{"Reserved", 16}, {"ClockCount", 16}});
}
