// The main window's shared state and its device operations, without the toolkit.
// kalvexFrame (src/app) derives from wxFrame and from this class; tests build it with a
// scripted user interface and a simulated link.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "src/device/CIOConnection.h"
#include "src/device/UserInterface.h"
#include "src/device/cmnUtil.h"
#include "src/bootimage/BootRecord.h"
#include "src/device/OptionRecords.h"
#include "src/device/PhyBlocks.h"

class CInband;

// Settings and tooltip files in the current folder.
inline constexpr const char* SETTINGS_FILE = ".\\vorlune.ini";
inline constexpr const char* TOOLTIP_FILE = ".\\toolTip.ini";

// Card type from the settings file (section CARD_TYPE, key Option), "SAS" by default.
extern std::string CardType;

#if defined(__GNUC__)
#define KX_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#else
#define KX_PRINTF(fmtIndex, argIndex)
#endif

// A free function: modal box over the parent, caption, buttons and icon by kind.
int ShowMessageBox(kx::UserInterface* parent, int kind, const char* format, ...) KX_PRINTF(3, 4);
// Caption, buttons and icon of a message kind (the table behind ShowMessageBox).
kx::BoxRequest MessageBoxRequest(int kind, const std::string& text);

// Formats like vsnprintf into a string cut to limit characters.
std::string FormatText(int limit, const char* format, va_list args) KX_PRINTF(2, 0);

class kalvexCore {
public:
    explicit kalvexCore(kx::UserInterface* ui);
    virtual ~kalvexCore();
    kalvexCore(const kalvexCore&) = delete;
    kalvexCore& operator=(const kalvexCore&) = delete;

    kx::UserInterface* Ui() const { return ui_; }

    // ---- shared state ----
    std::unique_ptr<CIOConnection> PtrConnHandle;   // current EPP, serial or SMP link
    uint8_t LinkKind = LINK_NONE;
    bool ConnVerified = false;
    CInband* PtrInbandConnection = nullptr;         // in-band SSP access object
    int UserMode = 0;                               // 1 Beginner, 2 Advanced
    kx::TextWindowRef PtrTextCtrl;                  // the page's log window
    kx::TextWindowRef PtrResult;                    // result box of some pages
    int ImageLength = 0;                            // bytes of the image in ImageBuffer
    int LastPhy = 0;

    // ---- device-access core ----
    void LogMessage(int kind, const char* format, ...) KX_PRINTF(3, 4);
    void ClearLog();
    void ReportNoMemory(int bytes);
    int StartArmProcessor();
    int StopArmProcessor();
    int ResetArmProcessor();
    int ResetFlash(uint32_t flashOffset);
    int GetIstwiAddress(uint8_t* address);
    bool CheckConnection();

    // ---- link opening ----
    // 0 EPP, 1 serial, 2 SMP; 0 when the kind is current or the new link opened.
    int OpenConnection(int request);
    // Makes the link object of a request from its settings; overridable by tests.
    virtual std::unique_ptr<CIOConnection> MakeConnection(int request, uint16_t lptBase,
                                                          const std::string& portName);
    // Hands a new current link to the modules that keep one (the flash driver).
    void OnConnectionChanged(CIOConnection* link);

    // ---- register page ----
    void ReadRegister(const std::string& addressText);
    void WriteRegister(const std::string& addressText, const std::string& valueText);

    // ---- flash, firmware image, boot record, SEEPROM, option records, phy blocks ----
    // Boot record copy (SEEPROM form) and the text file's field table over it.
    uint8_t BootRecord[BOOT_RECORD_SIZE] = {};
    uint8_t OptionRecordWord[4] = {};   // scratch word of the option-record text entries
    BootFieldMap BootFieldTable;
    void BuildBootFieldTable();

    // Firmware and boot-loader images (FirmwareImage.cpp).
    int CheckFirmwareImage(uint8_t* image, int length, bool askUser);
    int ReadFlashImage(uint32_t base, uint8_t* buffer, int* length);

    // I2C controllers and SEEPROM image I/O (Seeprom.cpp). Bus 1 is the SEEPROM bus.
    int I2cWriteRegister(uint32_t offset, uint32_t value, int bus);
    int I2cReadRegister(uint32_t offset, uint32_t* value, int bus);
    int InitI2cInterface(int bus);
    int SMPEE_TolmSendNBytesA(const uint8_t* data, int count, uint32_t seepromOffset, int bus);
    int SMPEE_TolmGetNBytesA(uint8_t* buffer, int count);
    int SeepromWriteBytes(const uint8_t* data, uint32_t seepromOffset, int count);
    int SeepromReadBytes(uint8_t* buffer, uint32_t seepromOffset, int count);
    int GetSeepromImageBase();
    int WriteSeepromImage(uint8_t* image, int length);
    int ReadSeepromImage(uint8_t* image, int* length);
    int I2cBusTest();
    int I2cMakeBusIdle(int bus);
    int I2cClockBus(int pulses, int bus);
    int I2cStopSequence(int bus);

    // Option records (OptionRecords.cpp).
    OptionItems OptionItemList;
    uint8_t OptionRecordSeq = 0;
    // Parses the stream at a SEEPROM offset over the current link into OptionItemList.
    int ReadOptionRecords(uint32_t seepromOffset);
    // The same from any reader (the in-band path reads buffer 10 with it); the stream must
    // end before the device offset end.
    int ReadOptionRecordsFrom(const OptionStreamReader& read, uint32_t offset, uint32_t end);
    // Reader of in-band buffer 10, installed by the in-band access code; ReadOptionRecords
    // uses it on the in-band SSP link (without it that link fails).
    OptionStreamReader InbandSeepromReader;
    // Writes the stream of OptionItemList into ImageBuffer from byte 220: 0 or -1.
    int SerializeOptionRecords(int* length);

    // Per-phy register blocks and the phy wrap test (PhyBlocks.cpp).
    uint32_t PhyRegisterBlocks[PHY_BLOCK_WORDS] = {};
    int ReadDwords(uint32_t address, int count, uint32_t* values);
    int WriteDwords(uint32_t address, int count, const uint32_t* values);
    int WriteBytes(uint32_t address, int count, const uint8_t* bytes);
    int ReadPhyRegisterBlocks();
    int WritePhyRegisterBlocks();
    int PhyWrapTest(const uint8_t* bootRecord, int mode, uint32_t pattern, uint32_t value);

    // ---- port dialogs, reset ----
    // The expander reset of the current link kind; -1 and nothing done for LINK_NONE.
    int DispatchReset();
    // Resets over the serial and the EPP link (boxes for the outcome): 0 or a status.
    int ResetExpanderSerial();
    int ResetExpanderEpp();
    // Resets over the in-band SMP and SSP links, which need the device trees.
    virtual int ResetExpanderSmp();
    virtual int ResetExpanderInband();
    // "Reset Expander" of the Parallel and the Serial menu: open (and for EPP check) the
    // link, then DispatchReset. 0 when the reset was done.
    int ResetOverParallel();
    int ResetOverSerial();

    // ---- in-band SMP ----
    // Device-handle cursor of the SAS Expander Page 0 walks (next-handle form).
    uint16_t ExpanderHandleCursor = 0xFFFF;
    // Empties the in-band SSP controller list of PtrInbandConnection; an SMP tree rebuild
    // calls it first. Does nothing until the in-band SSP access object fills it in.
    virtual void ClearInbandControllers();
    // The SMP tree data of the device tree's selection; null when the selection is not an
    // expander node of the SMP tree. The window answers from its tree control.
    virtual const struct CHandleTreeItem* SelectedSmpExpander();
    // Target selection on the SMP link: hands the selected expander's adapter id and SAS
    // address to the link, or shows "No target expander selected" and gives false.
    bool SelectSmpTarget();

    // ---- manufacturing region ----
    // Image, schema and page names (src/mfg/MfgConverter.h), made by InitMfgTables.
    std::shared_ptr<class MfgConverter> Mfg;
    void InitMfgTables();                 // the constructor's step: field table, page names
    class MfgConverter& MfgCore();        // makes them on first use if not yet made
    int ValidateMfgImage(const std::string& path);   // logs through LogMessage
    // Serial-number patch of an image read into a zeroed buffer of size bytes: 0 go on.
    int PatchMfgSerialNumber(uint8_t* image, size_t size);
    // The serial-number dialog: 0 with the entry, -1 cancelled. The default asks
    // MfgSerialDialogHook (the wx side's DlgMfgSerailNo), else counts as cancelled.
    virtual int AskMfgSerialNumber(const std::string& current, int maxLen, std::string& serial);
    // The conversion page's buttons 30 and 31 (files through the seam, lines to PtrResult).
    void MfgConfigTextToBinaryImage();
    void MfgBinaryImageToConfigText();

    // ---- Beginner page, phy settings, flash maintenance ----

    // ---- Advanced page, option records, SEEPROM transfers, boot-record text file ----

    // ---- zone page, route table ----

    // ---- diagnostics, event log ----

    // ---- in-band SSP ----

protected:
    kx::UserInterface* ui_;
};

// Hex entry rule of the register page: leading blanks skipped, optional 0x, digits up to
// the first non-hex character; no digits gives 0.
uint32_t ParseHexEntry(const std::string& text);
