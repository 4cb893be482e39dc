/*
 * Copies both event-log regions into buffers filled with 0xFF and hands them to the shared
 * EventLogHandler. The handler checks the regions and writes the selected entries to the log
 * window. After the empty-selection check, page controls are disabled and enabled again on every
 * path out. StartEventLogThread runs the retrieval on a thread of its own and calls onEnd after
 * it.
 */
#include "src/app/eventLogRetrieval.h"

#include <memory>
#include <vector>

#include "src/device/FirmwareImage.h"
#include "src/device/FlashDriver.h"
#include "src/device/kalvexCore.h"

namespace {
// Copies one region over the in-band link; bytes the read did not cover stay erased.
bool ReadRegionInband(kalvexCore& core, uint8_t bufferId, std::vector<uint8_t>& copy) {
    // The length goes in as the buffer size and comes back as the count read. A negative or
    // oversize count is a failure; a shorter one leaves the rest at 0xFF.
    int length = int(EVENT_LOG_REGION_SIZE);
    if (core.EventLogInbandRead(copy.data(), bufferId, &length) != 0) return false;
    return length >= 0 && length <= int(EVENT_LOG_REGION_SIZE);
}

bool ReadRegionFromFlash(kalvexCore& core, uint32_t base, std::vector<uint8_t>& copy) {
    int length = int(EVENT_LOG_REGION_SIZE);
    return core.ReadFlashImage(base, copy.data(), &length) == 0;
}
}  // namespace

void kalvexCore::RetrieveEventLog(const EventTypeSelection& selection) {
    kx::BusyCursor busy(*ui_);
    if (selection.Empty()) {
        LogMessage(LOG_INFO, "No Event types selected. Skipping ...\n");
        return;
    }
    ui_->EnablePageControls(false);
    LogMessage(LOG_INFO, "Log retrieval in progress.. Please wait ...\n");

    // Bytes no read reaches stay 0xFF, so the decoder sees them as erased flash.
    std::vector<uint8_t> first(EVENT_LOG_REGION_SIZE, 0xFF), second(EVENT_LOG_REGION_SIZE, 0xFF);
    bool read = false;
    if (LinkKind == LINK_INBAND_SSP) {
        read = ReadRegionInband(*this, INBAND_BUFFER_EVENT_LOG1, first) &&
               ReadRegionInband(*this, INBAND_BUFFER_EVENT_LOG2, second);
    } else {
        // Only the EPP and serial links check the connection first; other non-SSP links go
        // straight to FlashInit.
        if ((LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) && !CheckConnection()) {
            ui_->EnablePageControls(true);
            return;
        }
        read = FlashInit() == FLASH_OK && ReadRegionFromFlash(*this, EVENT_LOG_FLASH_BASE1, first) &&
               ReadRegionFromFlash(*this, EVENT_LOG_FLASH_BASE2, second);
    }
    if (!read) {
        LogMessage(LOG_INFO, "\nRead operation failed in log region....\n");
        ui_->EnablePageControls(true);
        return;
    }

    // The handler is made on the first run and kept on the core, so later runs reuse it.
    std::shared_ptr<EventLogHandler> handler = PtrEventLogHandler;
    if (!handler) handler = PtrEventLogHandler = std::make_shared<EventLogHandler>();
    if (handler->Attach(first.data(), second.data()) == EVENT_LOG_INCONSISTENT) {
        if (PtrTextCtrl) PtrTextCtrl->AppendText("Event Log not consistent. Exitting ...");
        ui_->EnablePageControls(true);
        return;
    }
    kx::TextWindowRef window = PtrTextCtrl;
    if (window) handler->Display(selection, *window);
    ui_->EnablePageControls(true);
}

uint32_t EventLogThreadProc(kalvexCore* window, const EventTypeSelection& selection) {
    KX_ASSERT_NOT_NULL(window);
    window->RetrieveEventLog(selection);
    return 0;
}

plat::ThreadHandle StartEventLogThread(kalvexCore* window, const EventTypeSelection& selection,
                                       std::function<void()> onEnd) {
    // The selection is copied into the thread's lambda, so the caller's copy may go away once this
    // returns.
    return plat::CreateThread([window, selection, onEnd = std::move(onEnd)]() -> uint32_t {
        uint32_t code = EventLogThreadProc(window, selection);
        if (onEnd) onEnd();
        return code;
    });
}
