// Long operations: the device operations that run in their menu and button handlers on
// the GUI thread. While one runs, the platform calls a busy hook from every device access
// and wait of this thread (platform/Busy.h) and the page's log windows call it after each
// write; the hook lets the toolkit paint and take in its window events a few times a
// second. User input to the main window that comes in meanwhile is dropped, so nothing
// else can start; a close request is refused with a box that does not stop the operation.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/Busy.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace {

using WallClock = std::chrono::steady_clock;

// How often the toolkit runs while an operation works: every 50 ms, or less often when
// a run takes longer (painting a large window), so that it takes about a twentieth of
// the time; at least every 150 ms.
constexpr auto kPumpInterval = std::chrono::milliseconds(50);
constexpr auto kPumpIntervalLimit = std::chrono::milliseconds(150);
constexpr int kPumpShare = 20;

struct LongCommand {
    wxEventType type;
    int id;
    const char* work;   // the first line of the close box's refusal
};

const char* const kOpening = "The link to the expander is still being opened.";
const char* const kTree = "The expander tree is still being built.";
const char* const kRouteTable = "The route table is still being read.";
const char* const kReset = "The expander reset is still running.";
const char* const kZoneRead = "The zone masks are still being read.";
const char* const kSeepromRead = "The SEEPROM read is still running.";
const char* const kSeepromWrite = "The SEEPROM write is still running.";

const LongCommand kLongCommands[] = {
    {wxEVT_MENU, ID_EPP_BEGINNER, kOpening},
    {wxEVT_MENU, ID_EPP_ADVANCED, kOpening},
    {wxEVT_MENU, ID_EPP_ZONE, kZoneRead},
    {wxEVT_MENU, ID_EPP_REGISTERS, kOpening},
    {wxEVT_MENU, ID_EPP_DIAGNOSTICS, kOpening},
    {wxEVT_MENU, ID_EPP_EVENT_LOG, kOpening},
    {wxEVT_MENU, ID_EPP_ROUTE_TABLE, kRouteTable},
    {wxEVT_MENU, ID_SERIAL_BEGINNER, kOpening},
    {wxEVT_MENU, ID_SERIAL_ADVANCED, kOpening},
    {wxEVT_MENU, ID_SERIAL_REGISTERS, kOpening},
    {wxEVT_MENU, ID_SERIAL_DIAGNOSTICS, kOpening},
    {wxEVT_MENU, ID_SERIAL_ZONE, kZoneRead},
    {wxEVT_MENU, ID_SERIAL_EVENT_LOG, kOpening},
    {wxEVT_MENU, ID_SSP_BEGINNER, kTree},
    {wxEVT_MENU, ID_SSP_ADVANCED, kTree},
    {wxEVT_MENU, ID_SSP_EVENT_LOG, kTree},
    {wxEVT_MENU, ID_SSP_ROUTE_TABLE, kRouteTable},
    {wxEVT_MENU, ID_SMP_BEGINNER, kTree},
    {wxEVT_MENU, ID_SMP_ADVANCED, kTree},
    {wxEVT_MENU, ID_REFRESH, kTree},
    {wxEVT_MENU, ID_EPP_RESET, kReset},
    {wxEVT_MENU, ID_SERIAL_RESET, kReset},
    {wxEVT_MENU, ID_SMP_RESET, kReset},
    {wxEVT_MENU, ID_SSP_RESET, kReset},
    {wxEVT_BUTTON, ID_DOWNLOAD_FIRMWARE, "The firmware download is still running."},
    {wxEVT_BUTTON, ID_UPLOAD_FIRMWARE, "The firmware upload is still running."},
    {wxEVT_BUTTON, ID_DOWNLOAD_MFG, "The manufacturing image download is still running."},
    {wxEVT_BUTTON, ID_UPLOAD_MFG, "The manufacturing image upload is still running."},
    {wxEVT_BUTTON, ID_ERASE_FLASH, "The flash erase is still running."},
    {wxEVT_BUTTON, ID_FIRMWARE_VERSION, "The firmware version is still being read."},
    {wxEVT_BUTTON, ID_BEGINNER_READ_SEEPROM, kSeepromRead},
    {wxEVT_BUTTON, ID_ADV_READ_SEEPROM, kSeepromRead},
    {wxEVT_BUTTON, ID_BEGINNER_WRITE_SEEPROM, kSeepromWrite},
    {wxEVT_BUTTON, ID_ADV_WRITE_SEEPROM, kSeepromWrite},
    {wxEVT_BUTTON, ID_SAVE_BINARY, "The SEEPROM image is still being saved to a file."},
    {wxEVT_BUTTON, ID_LOAD_BINARY, "The SEEPROM image is still being written from a file."},
    {wxEVT_BUTTON, ID_ZONE_COMMIT, "The zone masks are still being written."},
    {wxEVT_BUTTON, ID_REG_READ, "The register read is still running."},
    {wxEVT_BUTTON, ID_REG_WRITE, "The register write is still running."},
};

const char* LongCommandWork(const wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_MENU && type != wxEVT_BUTTON) return nullptr;
    for (const LongCommand& c : kLongCommands)
        if (c.type == type && c.id == event.GetId()) return c.work;
    return nullptr;
}

// The state of the running operation's pump (GUI thread only).
struct Pump {
    kalvexFrame* frame = nullptr;   // set while an operation runs
    bool inside = false;            // the toolkit is running its events
    WallClock::time_point due;
};
Pump g_pump;

// The busy hook: the toolkit's window and input events, without idle time and without
// posted work (neither may touch the device or the page in the operation's middle).
// Input events are dispatched (so that none waits for the operation's end) and those
// for the main window dropped by the filter below.
void PumpWindow() {
    if (!g_pump.frame || g_pump.inside || !wxTheApp) return;
    const WallClock::time_point start = WallClock::now();
    if (start < g_pump.due) return;
    g_pump.inside = true;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;   // no loop runs yet (tests)
    if (!loop && wxTheApp->GetTraits()) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    if (loop) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    g_pump.inside = false;
    const WallClock::time_point end = WallClock::now();
    g_pump.due = end + std::clamp<WallClock::duration>((end - start) * (kPumpShare - 1), kPumpInterval,
                                                       kPumpIntervalLimit);
}

// Drops user input (mouse, keys, commands) to the main window that the pump dispatches.
// Other windows (a box of the operation, the refusal box) get theirs.
class InputFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (!g_pump.inside || event.GetEventCategory() != wxEVT_CATEGORY_USER_INPUT) return Event_Skip;
        wxObject* source = event.GetEventObject();
        wxWindow* window = wxDynamicCast(source, wxWindow);
        if (!window)
            if (auto* menu = wxDynamicCast(source, wxMenu)) window = menu->GetWindow();
        if (window && wxGetTopLevelParent(window) != g_pump.frame) return Event_Skip;
        return Event_Processed;
    }
};

bool IsLogWindow(const wxWindow* w) {
    auto* text = wxDynamicCast(w, wxTextCtrl);
    return text && text->IsMultiLine();
}

// One long operation, for the time of its handler.
class LongOperation {
public:
    LongOperation(kalvexFrame& frame, const char* work) : frame_(frame) {
        frame_.LongOperationWork = work;
        frame_.EnableMainCommands(false);
        for (wxWindow* child : frame_.PtrDisplayPanel->GetChildren()) {
            if (!child->IsThisEnabled() || IsLogWindow(child)) continue;
            child->Disable();
            disabled_.emplace_back(child);
        }
        wxEvtHandler::AddFilter(&filter_);
        g_pump.frame = &frame_;
        g_pump.due = WallClock::now() + kPumpInterval;
        previousHook_ = plat::GetBusyHook();
        plat::SetBusyHook(&PumpWindow);
    }
    ~LongOperation() {
        plat::SetBusyHook(previousHook_);
        g_pump.frame = nullptr;
        wxEvtHandler::RemoveFilter(&filter_);
        // Controls of a page that the operation replaced are gone.
        for (wxWeakRef<wxWindow>& w : disabled_)
            if (w) w->Enable();
        frame_.EnableMainCommands(true);
        if (wxDialog* notice = frame_.LongOperationNotice.get()) notice->Destroy();
        frame_.LongOperationWork = nullptr;
    }
    LongOperation(const LongOperation&) = delete;
    LongOperation& operator=(const LongOperation&) = delete;

private:
    kalvexFrame& frame_;
    InputFilter filter_;
    std::vector<wxWeakRef<wxWindow>> disabled_;
    plat::BusyHook previousHook_ = nullptr;
};

// The refusal box, as the plain "Message" box looks, with an OK button that closes it.
class NoticeBox : public wxDialog {
public:
    NoticeBox(wxWindow* parent, const wxString& text)
        : wxDialog(parent, wxID_ANY, wxString::FromAscii("Message")) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 15);
        sizer->Add(CreateButtonSizer(wxOK), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        SetSizerAndFit(sizer);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_OK);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
        CentreOnParent();
    }
};

}  // namespace

bool kalvexFrame::ProcessEvent(wxEvent& event) {
    const char* work = LongCommandWork(event);
    if (!work) return wxFrame::ProcessEvent(event);
    if (LongOperationWork) return true;   // one at a time
    LongOperation operation(*this, work);
    return wxFrame::ProcessEvent(event);
}

void kalvexFrame::ShowLongOperationNotice() {
    // One that was closed is only hidden until the operation's end: a new one is shown.
    if (wxDialog* notice = LongOperationNotice.get(); notice && notice->IsShown()) {
        notice->Raise();
        return;
    }
    const std::string text = std::string(LongOperationWork ? LongOperationWork : "") + "\nPlease wait until it ends.\n";
    auto* notice = new NoticeBox(this, ToWx(text));
    LongOperationNotice = notice;
    notice->Show();
}
