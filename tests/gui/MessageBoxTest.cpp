// Message boxes as they come up on the screen: the title bar of the native window shows
// the box's caption, "Message" (the toolkit's own default caption) as much as any other;
// and one that nobody answers.
#include <gtest/gtest-spi.h>

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/app/kalvexIds.h"
#include "src/device/kalvexCore.h"
#include "src/mfg/DlgMfgSerailNo.h"

namespace {

constexpr int kGtkResponseOk = -5;
constexpr int kGtkResponseYes = -8;

// Lets each message box come up for real, reads the title of its native window once it
// has one (or after a second without), then presses a button of the box.
class RealBoxes : public wxModalDialogHook {
public:
    explicit RealBoxes(int response) : response_(response) {
        title_ = reinterpret_cast<TitleFn>(dlsym(RTLD_DEFAULT, "gtk_window_get_title"));
        respond_ = reinterpret_cast<RespondFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        Register();
    }
    ~RealBoxes() override { Unregister(); }
    bool Usable() const { return title_ && respond_; }
    std::vector<std::string> titles;

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<wxMessageDialog*>(dialog)) return wxID_NONE;
        poll_.Start(dialog, [this](wxDialog* d) { return Look(d); });
        return wxID_NONE;   // shown as usual
    }
    void Exit(wxDialog*) override { poll_.Stop(); }

private:
    using TitleFn = const char* (*)(void*);
    using RespondFn = void (*)(void*, int);

    // True when done with the box.
    bool Look(wxDialog* dialog) {
        void* window = dialog->GetHandle();
        if (!window) return false;   // not made yet
        const char* title = title_(window);
        const std::string text = title ? title : "";
        if (text.empty() && ++looks_ < 100) return false;
        looks_ = 0;
        titles.push_back(text);
        respond_(window, response_);
        return true;
    }

    class Poll : public wxTimer {
    public:
        void Start(wxDialog* dialog, std::function<bool(wxDialog*)> look) {
            dialog_ = dialog;
            look_ = std::move(look);
            wxTimer::Start(10);
        }
        void Notify() override {
            if (look_(dialog_)) wxTimer::Stop();
        }

    private:
        wxDialog* dialog_ = nullptr;
        std::function<bool(wxDialog*)> look_;
    };

    int response_;
    int looks_ = 0;
    TitleFn title_ = nullptr;
    RespondFn respond_ = nullptr;
    Poll poll_;
};

using BoxFixture = MainWindowFixture;

struct BoxCase {
    const char* name;
    std::function<void(kalvexFrame*)> show;
    int response;
    const char* title;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

const BoxCase kBoxes[] = {
    {"plain_refusal",   // the register page's misaligned address: a plain box without parent
     [](kalvexFrame* f) {
         SendMenu(f, ID_EPP_REGISTERS);
         Flush();
         f->PtrRegAddressText->SetValue(wxS("0x1002"));
         SendButton(f, ID_REG_READ);
     },
     kGtkResponseOk, "Message"},
    {"question",   // the route-table view's Yes/No question over the main window
     [](kalvexFrame* f) { SendMenu(f, ID_EPP_ROUTE_TABLE); }, kGtkResponseYes, "Message"},
    {"error",   // a box of the page code's kinds
     [](kalvexFrame* f) { ShowMessageBox(&f->WxUi(), MSG_ERROR, "Log can not be written !!"); }, kGtkResponseOk,
     "Application Error"},
    {"about", [](kalvexFrame* f) { SendMenu(f, ID_ABOUT); }, kGtkResponseOk, "About Kalvex"},
    {"serial_number_refusal",   // the serial-number dialog refuses text that is not ASCII
     [](kalvexFrame* f) {
         DlgMfgSerailNo dialog(f->PtrDisplayPanel, wxS("Enter Serial Number"), wxString::FromUTF8("12\xC3\xA9"), 16);
         dialog.Show();
         Flush();
         wxCommandEvent ok(wxEVT_BUTTON, ID_MFG_SERIAL_OK);
         dialog.OnOK(ok);
     },
     kGtkResponseOk, "Message"},
};

struct BoxTitles : BoxFixture, ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxTitles, TheTitleBarShowsTheCaption) {
    const BoxCase& c = GetParam();
    RealBoxes boxes(c.response);
    ASSERT_TRUE(boxes.Usable());
    c.show(frame);
    Flush();
    EXPECT_EQ(boxes.titles, std::vector<std::string>{c.title});
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxTitles, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// A box or dialog that comes up for real with nobody to answer it fails the test and is
// closed as by its close box, instead of waiting for a person for ever.
TEST_F(BoxFixture, OneThatNobodyAnswersFailsTheTestAndIsClosed) {
    const struct {
        std::function<int(wxWindow*)> show;
        const char* failure;
    } cases[] = {
        {[](wxWindow* parent) { return wxMessageDialog(parent, wxS("Nobody answers this"), wxS("Message")).ShowModal(); },
         "A message box \"Nobody answers this\" was still open after 300 ms"},
        {[](wxWindow* parent) { return wxDialog(parent, wxID_ANY, wxS("Nobody closes this")).ShowModal(); },
         "A dialog \"Nobody closes this\" was still open after 300 ms"},
    };
    const std::chrono::milliseconds before = SetModalDialogLimit(std::chrono::milliseconds(300));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        int answer = 0;
        EXPECT_NONFATAL_FAILURE(answer = c.show(frame), c.failure);
        EXPECT_EQ(answer, wxID_CANCEL);
    }
    SetModalDialogLimit(before);
}

}  // namespace
