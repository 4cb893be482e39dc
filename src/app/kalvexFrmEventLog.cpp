// Event-log page: event-type boxes, "Read Event Log" and the firmware event-log window;
// the retrieval goes on a page thread while the main commands are off.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "src/app/EventLogHandler.h"
#include "src/app/eventLogRetrieval.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace {
constexpr int kTestBoxId = 34;   // the pages' check boxes (no handler)

const char* const kEventBoxLabels[7] = {"POST EVENTS",           "SOD EVENTS",          "TIMESTAMP RESET EVENTS",
                                        "FAULT EVENTS",          "WATCHDOG RESET EVENTS", "SES EVENTS",
                                        "ALL EVENTS"};
constexpr int kAllEventsBox = 6;

const char* EventLogCaption(uint8_t linkKind) {
    switch (linkKind) {
    case LINK_SERIAL: return "Select Event Types : Serial Interface";
    case LINK_INBAND_SSP: return "Select Event Types : Inband Interface";
    default: return "Select Event Types : EPP Interface";
    }
}
}  // namespace

void kalvexFrame::ShowEventLogPage() {
    BeginPage();
    ResetDiagnosticsControls();
    wxPanel* panel = PtrDisplayPanel;

    auto* types = new wxStaticBoxSizer(wxVERTICAL, panel, wxString::FromAscii(EventLogCaption(LinkKind)));
    auto* grid = new wxGridSizer(2, 4, 16);
    for (int i = 0; i < 7; ++i) {
        PtrTestBoxes[i] = new wxCheckBox(types->GetStaticBox(), kTestBoxId, wxString::FromAscii(kEventBoxLabels[i]));
        KX_ASSERT_NOT_NULL(PtrTestBoxes[i]);
        grid->Add(PtrTestBoxes[i], 0, wxALL, 2);
    }
    types->Add(grid, 0, wxALL, 5);
    PtrDisplaySizer->Add(types, 0, wxALL, 5);

    PtrReadLogButton = new wxButton(panel, ID_READ_EVENT_LOG, wxString::FromAscii("Read Event Log"));
    KX_ASSERT_NOT_NULL(PtrReadLogButton);
    PtrReadLogButton->SetToolTip(ToolTipFor("Read Event Log"));
    PtrDisplaySizer->Add(PtrReadLogButton, 0, wxLEFT | wxBOTTOM, 10);

    PtrDisplaySizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("Firmware Event Log Window:")), 0,
                         wxLEFT, 10);
    auto* log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY);
    log->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                        wxString::FromAscii("Courier New")));
    PtrDisplaySizer->Add(log, 1, wxEXPAND | wxALL, 10);
    PtrLogControl = log;
    PtrTextCtrl = MakePageLogWindow(log);

    PtrEventLogHandler = std::make_shared<EventLogHandler>();

    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();

    if (LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) {
        KX_ASSERT_NOT_NULL(PtrConnHandle);
        PtrConnHandle->SetLogWindow(PtrTextCtrl);
        CheckConnection();
    }
}

EventTypeSelection kalvexFrame::CollectEventTypes() {
    EventTypeSelection selection;
    auto ticked = [this](int i) { return PtrTestBoxes[i] && PtrTestBoxes[i]->GetValue(); };
    if (ticked(kAllEventsBox)) {
        selection.All = true;
        return selection;
    }
    for (int i = 0; i < EVENT_TYPE_COUNT; ++i) selection.Types[size_t(i + 1)] = ticked(i);
    return selection;
}

// The boxes sit in the page's static box: turning the page's windows off and on reaches
// them, the button and the log window alike (as the retrieval does through the seam).
void kalvexFrame::DisableEventLogControls() { WxUi().EnablePageControls(false); }

void kalvexFrame::EnableEventLogControls() { WxUi().EnablePageControls(true); }

void kalvexFrame::OnReadEventLog(wxCommandEvent&) {
    if (PageThreadActive) return;
    const EventTypeSelection selection = CollectEventTypes();

    // Off before the thread starts; with nothing selected the run touches no device and
    // the page's controls stay on.
    PageThreadActive = true;
    PageThreadWork = "The event log is still being read.";
    EnableMainCommands(false);
    if (!selection.Empty()) DisableEventLogControls();
    if (!StartEventLogThread(this, selection, PageThreadEnd())) {
        EnableEventLogControls();
        EnableMainCommands(true);
        PageThreadActive = false;
        LogMessage(LOG_ERROR, "Could not start the event log thread\n");
    }
}
