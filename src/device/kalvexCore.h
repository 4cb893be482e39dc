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
#include "src/device/BootRecord.h"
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
    // The write of a start, of the reset key or of a halt, made until the run-control byte
    // reads back as asked (1 running, 0 halted) on the EPP and serial links: 0, or
    // STATUS_ARM_ERROR after ARM_RUN_TRIES writes. Over SMP one write, whose status is the
    // expander's answer. A failed halt that may have taken is followed by a start. Reports
    // nothing; Start/Stop/ResetArmProcessor add the failure texts.
    enum class ArmRequest { Run, Reset, Halt };
    int SetArmRunState(ArmRequest request);
    int RunArmProcessor(bool byReset) { return SetArmRunState(byReset ? ArmRequest::Reset : ArmRequest::Run); }
    int ResetFlash(uint32_t flashOffset);
    int GetIstwiAddress(uint8_t* address);
    bool CheckConnection();
    // Over the serial console the link check made again (ConnVerified cleared first), for a
    // read operation before it takes what it read: a read there that got no answer gives
    // all ones and no error. true on the other links, which report such a read.
    bool ConsoleStillAnswers();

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
    // *length bytes of the flash region at base into buffer, taken once the link check
    // passes again over the console; for the firmware regions *length becomes the header's
    // image length. 0, or STATUS_FAILED.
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
    // GetSeepromImageBase, and on success the end of this expander's slot (SeepromSlotEnd).
    int GetSeepromImageSlot(int* slotEnd);
    int WriteSeepromImage(uint8_t* image, int length);
    int ReadSeepromImage(uint8_t* image, int* length);
    int I2cBusTest();
    int I2cMakeBusIdle(int bus);
    int I2cClockBus(int pulses, int bus);
    int I2cStopSequence(int bus);
    // The SEEPROM transfer under way: when a transaction last went through, the link
    // accesses that failed in a row since, and whether the transfer has given up (then
    // every controller access of it fails at once). Beyond the transfer, per bus 1-3:
    // whether a transaction or an initialisation failed since the controller was last
    // initialised (what it runs and holds is then not known).
    struct I2cTransferState {
        int depth = 0;
        uint64_t lastProgressMs = 0;
        uint64_t accessesSinceProgress = 0;
        int failedAccesses = 0;
        bool givenUp = false;
        bool inDoubt[4] = {};
    };
    I2cTransferState I2cTransfer;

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
    // 0, the failed write's status, or STATUS_FAILED when the link check over the console
    // (after each block) fails.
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
    // Beginner page (src/bootimage/beginnerPage.h): its field table, set by the builder.
    const struct SimpleFieldDesc* PtrSimpleFieldTable = nullptr;
    // Page to record: the page's values over BootRecord into the boot record at the start
    // of ImageBuffer, then those 220 bytes into BootRecord. 0; -1 when no Beginner page is
    // shown.
    int ReadBootRecordFromPanel();
    // Record (220 bytes, SEEPROM form) to page.
    void ShowBootRecordInPanel(const uint8_t* record);
    // The page's controls as plain values; the window reads and sets its controls (the
    // defaults, without a page, give false and do nothing).
    virtual bool ReadBeginnerControls(struct BeginnerPageValues& values);
    virtual void ShowBeginnerControls(const struct BeginnerPageValues& values);
    // Empties text fields 1-5, the phy selection and the phy detail area.
    virtual void ClearBeginnerPanel();

    // Edit state of one phy (0-38) of the Beginner page; the flags are 0 or 1.
    struct PhySettingsRecord {
        uint8_t TxInverted = 0;
        uint8_t RxInverted = 0;
        uint8_t SubtractiveRoute = 0;
        uint8_t TableRoute = 0;
        uint8_t PhyNumber = 0;
        uint8_t AssociatedRouteGroup = 0;
        uint8_t Changed = 0;   // detail controls changed since last stored
    };
    static constexpr int PHY_SETTINGS_COUNT = 39;
    PhySettingsRecord PhySettingsTable[PHY_SETTINGS_COUNT];
    void ResetPhySettings();
    // Copies the detail controls of a phy into its record; nothing unless they exist.
    virtual void StorePhyDetails(int phy);
    // "Set Mask": the descriptor of group 0-9 in BootRecord from the size and start texts.
    // 0 with the group's new list line, or -1 (refused; the boxes were shown).
    int SetRouteGroupMask(int group, const std::string& sizeText, const std::string& startText,
                          std::string& line);

    // Flash maintenance (src/app/flashMaintenance.cpp); bases as in src/device/FirmwareImage.h.
    // buffer holds FIRMWARE_MAX_IMAGE bytes; a file longer than limit (the flash region it
    // is meant for) is refused before it is read: 0, or STATUS_FILE_ERROR after the boxes.
    int ReadFileToBuffer(const std::string& path, uint8_t* buffer, int* length, uint32_t limit);
    // began as for FlashEraseRegion.
    int EraseFlashImageRegion(uint32_t base, bool* began = nullptr);
    int WriteFlashImage(uint32_t base, const uint8_t* data, int length);
    int DownloadImageToFlash(uint32_t base, const std::string& path);
    // The Beginner page's flash buttons; regionText is the region choice's text ("" when
    // the page has none).
    void DownloadFirmware(const std::string& regionText);
    void DownloadMfg();
    void UploadFirmware(const std::string& regionText);
    void UploadMfg();
    void EraseFlash();
    void FirmwareVersion();
    // Ends the process after a fatal download failure; tests override it to watch. The
    // in-band SSP road goes through InbandWriteBuffer / InbandReadBuffer.
    virtual void EndProgram(int code);

    // ---- Advanced page, option records, SEEPROM transfers, boot-record text file ----
    // Boot-record text file (.dat), buttons 27 and 28 of both boot-image pages: 0 when done.
    int SaveToTextFile();
    int ReadFromTextFile();
    // The Beginner page: its controls into the record at the start of ImageBuffer and into
    // BootRecord (0, or a failure; ReadBootRecordFromPanel by default), and the page shown
    // afresh from BootRecord (the window supplies it).
    virtual int BootImagePageToRecord();
    virtual void RefreshBootImagePage();

    // The Advanced page's 220 byte cells and its option-record list. The window overrides
    // these with its controls; the defaults keep them in AdvancedCells and OptionListLines.
    std::vector<std::string> AdvancedCells = std::vector<std::string>(BOOT_RECORD_SIZE);
    std::vector<std::string> OptionListLines;
    virtual std::string GetAdvancedCell(int index);
    virtual void SetAdvancedCell(int index, const std::string& text);
    virtual void RefreshOptionRecordList();
    // Cells from bytes 0-219 of ImageBuffer ("%02x"), then the list from OptionItemList.
    void ShowImageInAdvancedPage();
    // Set once the cells show an image read from the SEEPROM or a text file since the page
    // was built; the Advanced write sends nothing without one.
    bool AdvancedImageShown = false;
    // The state a new Advanced page starts from: ImageLength 0, user mode 2, no image
    // shown, and no option records (the list, its lines and OptionRecordSeq emptied).
    void BeginAdvancedPage();

    // Option-record list (records are numbered by RecordIndex, as the list lines show them).
    // Appends SET_ADDRESS, WR_DWORD (all byte enables) and the data word: the new record's
    // number, or -1 when address is -1 (the dialog was cancelled) or one the option-record
    // reader refuses (a box names it).
    int AddOptionRecord(int32_t address, int32_t data);
    // Rewrites a record's address and its first data word: false when address is -1, the
    // record has no write, or the reader would refuse the record so moved (a box names it).
    bool ModifyOptionRecord(int record, int32_t address, int32_t data);
    // Removes every item of a record: false when there is no such record.
    bool DeleteOptionRecord(int record);
    // Puts the zone masks into the option records read from the SEEPROM, so that the
    // expander loads them at start-up (PutZoneMasksInOptionItems), and writes the whole image.
    void SaveZoneMasksToOptionRecords();

    // SEEPROM transfers and .rxp files. Advanced page: buttons 15, 19, 11, 12; Beginner
    // page: 39, 40. 0 when the transfer was done. The two file handlers run on the
    // diagnostics thread too (they reach the user only through Ui()).
    int ReadSeepromAdvanced();
    int WriteSeepromAdvanced();
    int SaveSeepromToBinaryFile();
    int DownloadBinaryFileToSeeprom();
    int WriteSeepromBeginner();
    int ReadSeepromBeginner();
    // A .rxp file, whole, into ImageBuffer: MSGBOX_OK, or MSGBOX_CANCEL.
    int LoadBinaryImageFile();
    // The in-band SSP link's image write: WRITE BUFFER of buffer 10 at the image's offset,
    // bounded by this expander's slot as WriteSeepromImage bounds it (the vectors read in
    // band first). A longer image is refused with the same box and log line before
    // anything is written. 0 or -1.
    int InbandWriteSeepromImage(const uint8_t* image, int length);

    // The in-band SSP road, supplied by the in-band access code (the defaults fail):
    // whether the device tree's selection is an in-band expander, and READ/WRITE BUFFER of
    // one buffer of it (length in: bytes wanted, below 1 the buffer's default). 0 or -1.
    virtual bool InbandExpanderSelected();
    virtual int InbandReadBuffer(uint8_t* buffer, uint8_t bufferId, uint32_t offset, int* length);
    virtual int InbandWriteBuffer(const uint8_t* data, uint32_t length, uint8_t bufferId, uint32_t offset);

    // ---- zone page, route table ----
    // Zone-mask page (src/bootimage/zonePage.h): the masks live in PhyRegisterBlocks.
    // Set by LoadZonePage when all 36 blocks were read from an expander that passed the
    // link check; only then does the commit write the blocks back.
    bool ZoneBlocksValid = false;
    // The build's device work: the 36 blocks are read first; the serial link is checked
    // then, before the page shows them (a read there that got no answer gives all ones),
    // the EPP link once the page shows them.
    void ReadZoneMasks();
    void CheckZoneLink();
    // ZONE_MASK0 (which 0) or ZONE_MASK1 (1) of a phy; 0 for a phy outside 0-35.
    uint32_t ZoneMask(int phy, int which) const;
    void SetZoneMasks(int phy, uint32_t mask0, uint32_t mask1);
    // The two mask texts (the hex entry rule) into a phy's masks. A text that is no hex
    // number is refused with a box naming it; false, and the masks stay as they were.
    bool StoreZoneMaskTexts(int phy, const std::string& mask0, const std::string& mask1);
    // checked: 36 boxes, box p checked when phy p is zone-enabled.
    void StoreZoneMasksFromBoxes(int phy, const bool* checked);
    void ZoneBoxesOfPhy(int phy, bool* checked) const;
    // "Commit All Changes": the texts into phy's masks, the question, the write-back of all
    // 36 blocks and, on Yes, the option-record save. 0 when the blocks were written.
    int CommitZoneMasks(int phy, const std::string& mask0Text, const std::string& mask1Text);

    // Route-table view (src/bootimage/routeTable.h).
    // Boot record from the SEEPROM (EPP or serial link) or in-band buffer 10 into
    // BootRecord: 0, or -1 after the failing step reported.
    int ReadBootRecord();
    // The register view's first step: asks whether to read the boot record and reads it.
    // false when the read failed (the page is not to be built).
    bool PrepareRouteTableView(bool* bootRecordRead);
    // The register view's rows: every entry in use, over the current link. 0, or the
    // status of the first failed access (reported; the rows before it are kept, over the
    // console only those read before the last index read-back that read right).
    int ReadRouteTableRows(bool bootRecordRead, std::vector<struct RouteTableRow>& rows);
    // The in-band view's rows: the SAS address of the expander selected in the in-band
    // tree through the host-adapter library, then REPORT ROUTE INFORMATION for every index
    // and phy. 0, or -1 after a box.
    int ReadRouteTableInband(std::vector<struct RouteTableRow>& rows);

    // ---- diagnostics, event log ----
    // Diagnostics (src/app/Diag.cpp): bit i of ticked runs the test of box i, in box order.
    void RunDiagnostics(unsigned ticked);
    int FlashTest();
    int RamTest();
    int SeepromPatternTest();
    int PhyTest();
    int FirmwareValidityTest();
    int SeepromChecksumTest();
    // Steps borrowed from the flash maintenance and the SEEPROM transfers (EraseFlash,
    // SaveSeepromToBinaryFile, DownloadBinaryFileToSeeprom); tests may replace them.
    virtual void DiagChipErase();
    virtual int DiagSaveSeepromImage();
    virtual int DiagLoadSeepromImage();
    // Programs count bytes at offset inside the flash region at base: 0 or -1.
    int DiagWriteFlashRegion(uint32_t base, uint32_t offset, const uint8_t* data, uint32_t count);

    // Event log (src/app/eventLogRetrieval.cpp): the page's decoder and one retrieval run.
    std::shared_ptr<class EventLogHandler> PtrEventLogHandler;
    void RetrieveEventLog(const struct EventTypeSelection& selection);
    // READ BUFFER of an event-log region (buffer 6 or 7) of the expander selected in the
    // in-band SSP tree; *length in: bytes wanted, out: bytes read. 0, or -1.
    virtual int EventLogInbandRead(uint8_t* buffer, uint8_t bufferId, int* length);

    // ---- in-band SSP ----
    // Makes PtrInbandConnection (owned by InbandOwner, so it goes with this object) and
    // installs InbandSeepromReader; the window's constructor calls it.
    void InitInbandAccess();
    struct InbandDeleter {
        void operator()(CInband* inband) const;
    };
    std::unique_ptr<CInband, InbandDeleter> InbandOwner;
    // Empties the controller list and runs the discovery of CardType: 0, or -1 (also for a
    // card type that is neither "SAS" nor "Zorvat").
    int DiscoverInbandControllers();
    // A copy of the in-band tree data of the selection; false when the selection is not an
    // expander node of that tree. The window answers from its tree control (on any thread).
    virtual bool SelectedInbandExpander(struct CDevHandleTreeItem& item);
    // The tool-bar Refresh: rebuilds the tree of the in-band link in use. The window
    // rebuilds its tree control; without one there is nothing to rebuild.
    virtual void RefreshDeviceTree();

protected:
    kx::UserInterface* ui_;
};

// Lenient hex rule of the Advanced page's byte cells: leading blanks skipped, optional 0x,
// digits up to the first non-hex character; no digits gives 0.
uint32_t ParseHexEntry(const std::string& text);
// A 32-bit address or value typed in hex: blanks around it, an optional 0x or 0X, then 1 to
// 8 hex digits and nothing else. false, and value unchanged, for any other text.
bool ParseHexDwordEntry(const std::string& text, uint32_t* value);
// The box text refusing such an entry, naming it: "Invalid Hex <name>\n...".
std::string HexEntryRefusal(const std::string& name);
