// The event-log retrieval: copies both event-log regions from the expander (flash over the
// EPP and serial links, READ BUFFER over the in-band SSP link) and has the page's decoder
// write the selected entries into the log window. Runs on a page thread.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/Sync.h"
#include "src/app/EventLogHandler.h"

class kalvexCore;

// Where the two regions lie in flash (flash regions 6 and 7).
inline constexpr uint32_t EVENT_LOG_FLASH_BASE1 = 0x0F0000;
inline constexpr uint32_t EVENT_LOG_FLASH_BASE2 = 0x100000;

// The retrieval thread's body: RetrieveEventLog of the window with the selection.
uint32_t EventLogThreadProc(kalvexCore* window, const EventTypeSelection& selection);
// Starts it on a new page thread (never joined); onEnd, if given, runs on that thread once
// the run is over. Null when the thread could not be made.
plat::ThreadHandle StartEventLogThread(kalvexCore* window, const EventTypeSelection& selection,
                                       std::function<void()> onEnd);
