// Helpers for the wx tests: a main window in a fresh folder, command events, boxes.
#pragma once
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <string>
#include <vector>

#include "src/app/kalvexApp.h"
#include "src/app/kalvexFrm.h"
#include "support/TempFolder.h"

// Lets pending events (CallAfter, layout) run.
inline void Flush() {
    for (int i = 0; i < 5; ++i) {
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

inline void SendMenu(wxWindow* w, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->ProcessWindowEvent(e);
}

inline void SendButton(wxWindow* w, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(w);
    w->ProcessWindowEvent(e);
}

// A message box expectation that records what it was shown and answers with id.
struct SeenBox {
    std::string caption;
    std::string message;
    long style = 0;
};

class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
    ExpectBox(int id, SeenBox* seen) : id_(id), seen_(seen) {}
protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        if (seen_) {
            seen_->caption = FromWx(dlg->GetCaption());
            seen_->message = FromWx(dlg->GetMessage());
            seen_->style = dlg->GetMessageDialogStyle();
        }
        return id_;
    }
private:
    int id_;
    SeenBox* seen_;
};

// Saves what the window shows as a PNG under the build tree's artefacts folder.
inline void SaveScreenshot(wxWindow* w, const std::string& name) {
    w->Refresh();
    w->Update();
    for (int i = 0; i < 30; ++i) {   // let GTK draw before the screen is read
        Flush();
        wxMilliSleep(10);
    }
    wxString dir = wxString::FromUTF8(KX_ARTEFACT_DIR);
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxRect r = w->GetScreenRect();
    wxScreenDC screen;
    wxBitmap bitmap(r.width, r.height);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    memory.SelectObject(wxNullBitmap);
    bitmap.ConvertToImage().SaveFile(dir + wxString::FromUTF8("/" + name + ".png"), wxBITMAP_TYPE_PNG);
}
