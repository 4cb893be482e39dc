// Helpers for the wx tests: a main window in a fresh folder, command events, boxes.
#pragma once
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <chrono>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "NexoLib/NexoLib.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/host/HostSystem.h"
#include "src/app/kalvexApp.h"
#include "src/app/kalvexFrm.h"
#include "support/TempFolder.h"

// A modal dialog that comes up for real (no hook of the test answers it) and is still
// open after this much real time fails the test and is closed (see GuiTestMain.cpp); 30 s
// unless a test sets another. Returns the limit before.
std::chrono::milliseconds SetModalDialogLimit(std::chrono::milliseconds limit);

// The default bench without its serial console (the pages under test use the EPP link).
inline sim::BenchOptions BenchWithoutConsole() {
    sim::BenchOptions o;
    o.serial = false;
    return o;
}

// Lets pending events (CallAfter, layout) run.
inline void Flush() {
    for (int i = 0; i < 5; ++i) {
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// A shown main window in a fresh folder, on virtual time, over the default bench without
// its console.
struct MainWindowFixture : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    sim::Bench bench{BenchWithoutConsole()};
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
    }
};

// The same with the default host adapter in front of the expander (the in-band links).
struct MainWindowWithHostFixture : MainWindowFixture {
    sim::DefaultHost host = sim::BuildDefaultHostSystem(bench.expander());

    void SetUp() override {
        sim::InstallHostSystem(host.host);
        MainWindowFixture::SetUp();
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
};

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

// A tree item's label and the children of a tree item, in order.
inline std::string ItemText(wxTreeCtrl* tree, wxTreeItemId item) { return FromWx(tree->GetItemText(item)); }

inline std::vector<wxTreeItemId> Children(wxTreeCtrl* tree, wxTreeItemId parent) {
    std::vector<wxTreeItemId> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
        out.push_back(c);
    return out;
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

// Moves a top-level window on the X server, as a window manager does, without wx hearing
// of it until its events are processed.
inline void MoveOnTheServer(wxWindow* w, wxPoint at) {
    using WindowFn = void* (*)(void*);
    using MoveFn = void (*)(void*, int, int);
    using DisplayFn = void* (*)();
    using SyncFn = void (*)(void*);
    auto window = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    auto move = reinterpret_cast<MoveFn>(dlsym(RTLD_DEFAULT, "gdk_window_move"));
    auto display = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    auto sync = reinterpret_cast<SyncFn>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    ASSERT_TRUE(window && move && display && sync);
    void* gdk = window(w->GetHandle());
    ASSERT_TRUE(gdk);
    move(gdk, at.x, at.y);
    sync(display());
}

// Saves the window's part of the X server's screen as it is now (nothing is drawn
// first) as a PNG under the build tree's artefacts folder.
inline void GrabScreenshot(wxWindow* w, const std::string& name) {
    wxString dir = wxString::FromUTF8(KX_ARTEFACT_DIR);
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxRect r = w->GetScreenRect();
    // The toolkit's GDK is already in the process: its calls are looked up there.
    using RootFn = void* (*)();
    using GrabFn = void* (*)(void*, int, int, int, int);
    using SaveFn = int (*)(void*, const char*, const char*, void**, ...);
    using UnrefFn = void (*)(void*);
    auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    auto grab = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    auto save = reinterpret_cast<SaveFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
    auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!root || !grab || !save || !unref) return;
    void* shot = grab(root(), r.x, r.y, r.width, r.height);
    if (!shot) return;
    std::string path = std::string(KX_ARTEFACT_DIR) + "/" + name + ".png";
    save(shot, path.c_str(), "png", nullptr, nullptr);
    unref(shot);
}

// Saves what the window shows as a PNG under the build tree's artefacts folder, read
// from the X server's screen (what a person would see).
inline void SaveScreenshot(wxWindow* w, const std::string& name) {
    w->Raise();
    w->Refresh();
    w->Update();
    for (int i = 0; i < 30; ++i) {   // let GTK draw before the screen is read
        Flush();
        wxMilliSleep(10);
    }
    GrabScreenshot(w, name);
}
