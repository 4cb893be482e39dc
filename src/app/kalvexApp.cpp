#include "src/app/kalvexApp.h"

#include <wx/display.h>
#include <wx/intl.h>

#include "src/app/WxUserInterface.h"
#include "src/app/appStartup.h"
#include "src/app/kalvexFrm.h"

kalvexFrame* CreateMainWindow() {
    const wxString title = ToWx(MainWindowTitle());
    ReadCardType();
    wxRect area = wxGetClientDisplayRect();
    FrameGeometry g = MainWindowGeometry(area.x, area.y, area.width, area.height);
    kalvexFrame* ptrFrame = new kalvexFrame(wxGetTranslation(title), wxPoint(g.x, g.y),
                                            wxSize(g.width, g.height),
                                            wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                                wxRESIZE_BORDER | wxCLOSE_BOX);
    KX_ASSERT_NOT_NULL(ptrFrame);
    return ptrFrame;
}

bool kalvexApp::OnInit() {
    // Release builds: a failed check of the toolkit or of this program does not stop to
    // ask the user (the long operations' pump writes a line to the log instead).
    wxDISABLE_ASSERTS_IN_RELEASE_BUILD();
    WxUserInterface startupUi(nullptr);
    StartRaidLibraryWorker(startupUi);
    kalvexFrame* frame = CreateMainWindow();
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}

kalvexApp::~kalvexApp() { StopRaidLibraryWorker(); }
