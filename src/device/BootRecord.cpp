/*
 * Computes and checks the boot record's checksum, reads and writes its big-endian fields, and maps
 * each field name of the boot-record text file to a byte address. BootFieldLayout holds the 47
 * fields in key order. BuildBootFieldTable turns each entry into a descriptor that points into a
 * caller's 220-byte record copy or, for offset -1, into the 4-byte option-record word. The table
 * owns none of these bytes, so its pointers are only usable while the buffers they were built from
 * exist. The field setters do not update byte 219, so SetBootRecordChecksum has to run after the
 * last edit.
 */
#include "src/device/BootRecord.h"

#include "src/device/kalvexCore.h"

uint8_t BootRecordChecksum(const uint8_t* record)
{
    uint8_t sum = 0;
    // Only bytes 0-218 are summed, and the 8-bit cast wraps the sum modulo 256.
    for (int i = 0; i < BR_CHECKSUM; ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    // The result wraps to 8 bits. For example, a sum of 0x37 gives 0xC9, and 0x37 + 0xC9 = 0x100,
    // which is 0 modulo 256. A sum of 0 gives 0x100, which truncates to 0.
    return static_cast<uint8_t>(0x100 - sum);
}

void SetBootRecordChecksum(uint8_t* record)
{
    // Byte 219 is the low byte of BootControl. A BootRecordSetU32 at BR_BOOT_CONTROL overwrites
    // it, so this call must come after any such write.
    record[BR_CHECKSUM] = BootRecordChecksum(record);
}

bool BootRecordChecksumValid(const uint8_t* record)
{
    uint8_t sum = 0;
    // Byte 219 is included in the sum, so the total is 0 exactly when the stored byte equals
    // BootRecordChecksum of the same record.
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    return sum == 0;
}

uint32_t BootRecordGetU32(const uint8_t* record, int offset)
{
    const uint8_t* p = record + offset;
    // The most significant byte is at the lowest offset. For example, bytes 54 6F 6C 6D at offset
    // 0 read as BOOT_RECORD_SIGNATURE.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void BootRecordSetU32(uint8_t* record, int offset, uint32_t value)
{
    uint8_t* p = record + offset;
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

uint16_t BootRecordGetU16(const uint8_t* record, int offset)
{
    // Both bytes are promoted to int before the shift, so the high byte is not lost. The caller
    // must keep offset + 1 inside the record.
    return uint16_t((record[offset] << 8) | record[offset + 1]);
}

void BootRecordSetU16(uint8_t* record, int offset, uint16_t value)
{
    record[offset] = uint8_t(value >> 8);
    record[offset + 1] = uint8_t(value);
}

// The five entries with offset -1 all share the same 4-byte option-record word. The starred types
// span 20 bytes (10 x 16-bit route-group descriptors) and 36 bytes (36 x 8-bit route groups).
const BootFieldLayoutEntry BootFieldLayout[BOOT_FIELD_COUNT] = {
    {"BOOT_RECORD.BootControl.u.Dword", BR_BOOT_CONTROL, "U32", 4},
    {"BOOT_RECORD.ComponentReserved", BR_COMPONENT_RESERVED, "U32", 4},
    {"BOOT_RECORD.ConnectorInfo", BR_CONNECTOR_INFO, "U32", 4},
    {"BOOT_RECORD.EnclosureLogicalId[0]", BR_ENCLOSURE_LOGICAL_ID, "U32", 4},
    {"BOOT_RECORD.EnclosureLogicalId[1]", BR_ENCLOSURE_LOGICAL_ID + 4, "U32", 4},
    {"BOOT_RECORD.ExpanderWwn.Word.High", BR_EXPANDER_WWN_HIGH, "U32", 4},
    {"BOOT_RECORD.ExpanderWwn.Word.Low", BR_EXPANDER_WWN_LOW, "U32", 4},
    {"BOOT_RECORD.IclConfig[0]", BR_ICL_CONFIG, "U32", 4},
    {"BOOT_RECORD.IclConfig[1]", BR_ICL_CONFIG + 4, "U32", 4},
    {"BOOT_RECORD.PhyConfig", BR_PHY_CONFIG, "U32", 4},
    {"BOOT_RECORD.PhyEnables[0]", BR_PHY_ENABLES, "U32", 4},
    {"BOOT_RECORD.PhyEnables[1]", BR_PHY_ENABLES + 4, "U32", 4},
    {"BOOT_RECORD.PhyRxCtl", BR_PHY_RX_CTL, "U32", 4},
    {"BOOT_RECORD.PhyTxSasCtl", BR_PHY_TX_SAS_CTL, "U32", 4},
    {"BOOT_RECORD.PhyTxSataCtl", BR_PHY_TX_SATA_CTL, "U32", 4},
    {"BOOT_RECORD.ProductIdent[0]", BR_PRODUCT_IDENT, "U32", 4},
    {"BOOT_RECORD.ProductIdent[1]", BR_PRODUCT_IDENT + 4, "U32", 4},
    {"BOOT_RECORD.ProductIdent[2]", BR_PRODUCT_IDENT + 8, "U32", 4},
    {"BOOT_RECORD.ProductIdent[3]", BR_PRODUCT_IDENT + 12, "U32", 4},
    {"BOOT_RECORD.ProductRevLevel", BR_PRODUCT_REV_LEVEL, "U32", 4},
    {"BOOT_RECORD.RouteGroupDescriptor[0-9]", BR_ROUTE_GROUP_DESCRIPTOR, "U16*", 20},
    {"BOOT_RECORD.RouteGroup[0-35]", BR_ROUTE_GROUP, "U8*", 36},
    {"BOOT_RECORD.RxPolarity[0]", BR_RX_POLARITY, "U32", 4},
    {"BOOT_RECORD.RxPolarity[1]", BR_RX_POLARITY + 4, "U32", 4},
    {"BOOT_RECORD.SgpioControl.u.Dword", BR_SGPIO_CONTROL, "U32", 4},
    {"BOOT_RECORD.Signature", BR_SIGNATURE, "U32", 4},
    {"BOOT_RECORD.SmpRptGeneralRsvd08", BR_SMP_RPT_GENERAL_RSVD08, "U32", 4},
    {"BOOT_RECORD.SmpRptGeneralRsvd20", BR_SMP_RPT_GENERAL_RSVD20, "U32", 4},
    {"BOOT_RECORD.SmpRptGeneralRsvd24", BR_SMP_RPT_GENERAL_RSVD24, "U32", 4},
    {"BOOT_RECORD.SmpRptMfgFormat[0]", BR_SMP_RPT_MFG_FORMAT, "U32", 4},
    {"BOOT_RECORD.SmpRptMfgFormat[1]", BR_SMP_RPT_MFG_FORMAT + 4, "U32", 4},
    {"BOOT_RECORD.SmpRptMfgVendor[0]", BR_SMP_RPT_MFG_VENDOR, "U32", 4},
    {"BOOT_RECORD.SmpRptMfgVendor[1]", BR_SMP_RPT_MFG_VENDOR + 4, "U32", 4},
    {"BOOT_RECORD.SpinupControl", BR_SPINUP_CONTROL, "U32", 4},
    {"BOOT_RECORD.SubRoute[0]", BR_SUB_ROUTE, "U32", 4},
    {"BOOT_RECORD.SubRoute[1]", BR_SUB_ROUTE + 4, "U32", 4},
    {"BOOT_RECORD.TabRoute[0]", BR_TAB_ROUTE, "U32", 4},
    {"BOOT_RECORD.TabRoute[1]", BR_TAB_ROUTE + 4, "U32", 4},
    {"BOOT_RECORD.TxPolarity[0]", BR_TX_POLARITY, "U32", 4},
    {"BOOT_RECORD.TxPolarity[1]", BR_TX_POLARITY + 4, "U32", 4},
    {"BOOT_RECORD.VendorIdent[0]", BR_VENDOR_IDENT, "U32", 4},
    {"BOOT_RECORD.VendorIdent[1]", BR_VENDOR_IDENT + 4, "U32", 4},
    {"SET_ADDRESS.Bytes", -1, "U8*", 4},
    {"WR_BLOCK.Bytes", -1, "U8*", 4},
    {"WR_BLOCK_DATA.Bytes", -1, "U8*", 4},
    {"WR_DWORD.Bytes", -1, "U8*", 4},
    {"WR_DWORD_DATA.Bytes", -1, "U8*", 4},
};

void BuildBootFieldTable(BootFieldMap& table, uint8_t* bootRecord, uint8_t* optionRecordWord)
{
    // The table is cleared first so that rebuilding for other buffers leaves no pointer into the
    // old ones. Because every key is distinct, the map ends with exactly the 47 entries.
    table.clear();
    for (const BootFieldLayoutEntry& e : BootFieldLayout) {
        BootFieldDesc d;
        // Every offset -1 field gets the same address, so a write through any one of them is seen
        // through all of them.
        d.Address = e.Offset < 0 ? optionRecordWord : bootRecord + e.Offset;
        d.Type = e.Type;
        d.Size = e.Size;
        d.RecordOffset = e.Offset;
        table[e.Key] = d;
    }
}

void kalvexCore::BuildBootFieldTable()
{
    ::BuildBootFieldTable(BootFieldTable, BootRecord, OptionRecordWord);
}
