// The port-setup dialogs and the Reset Expander commands of the link menus.
#include "src/app/DlgEPP.h"
#include "src/app/DlgSerial.h"
#include "src/app/kalvexFrm.h"

void kalvexFrame::ShowEppSetupDialog() {
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    DlgEPP dialog(PtrDisplayPanel);
    dialog.ShowModal();
}

void kalvexFrame::ShowSerialSetupDialog() {
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    DlgSerial dialog(PtrDisplayPanel);
    dialog.ShowModal();
}

void kalvexFrame::OnEppReset(wxCommandEvent&) { ResetOverParallel(); }

void kalvexFrame::OnSerialReset(wxCommandEvent&) { ResetOverSerial(); }

void kalvexFrame::OnSmpReset(wxCommandEvent&) {
    if (OpenConnection(2) != 0) return;
    // An expander node of the SMP tree, whose adapter id and SAS address go to the link;
    // anything else has been refused with the box "No target expander selected".
    if (!SelectSmpTarget()) return;
    DispatchReset();
}

void kalvexFrame::OnSspReset(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    if (!InbandExpanderSelected()) {
        kx::ShowPlainMessage(WxUi(), "No target expander selected ");
        return;
    }
    if (CardType == "SAS") DispatchReset();
}
