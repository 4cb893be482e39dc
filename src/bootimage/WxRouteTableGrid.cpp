/*
 * Lays out and paints a grid of text cells held in one flat, row-major item list. AddRow and
 * AddSpacer append items. Finish, run once all items are in, measures each text plus a padding
 * taken from a hidden static text, then derives column widths, row heights and offsets and sets
 * the scroll size. CellRect and painting depend on Finish: before it, both give nothing. OnPaint
 * draws only the rows that meet the update region and accumulates their range, which TakePainted
 * returns and resets.
 */
#include "src/bootimage/WxRouteTableGrid.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "src/app/WxUserInterface.h"

WxRouteTableGrid::WxRouteTableGrid(wxWindow* parent, int columns)
    : wxScrolledWindow(parent, wxID_ANY), columns_(std::max(1, columns)) {
    const wxVisualAttributes label = wxStaticText::GetClassDefaultAttributes();
    font_ = label.font.IsOk() ? label.font : GetFont();
    colour_ = label.colFg.IsOk() ? label.colFg : GetForegroundColour();
    SetFont(font_);
    Bind(wxEVT_PAINT, &WxRouteTableGrid::OnPaint, this);
}

void WxRouteTableGrid::AddRow(const std::vector<std::string>& cells) {
    for (const std::string& cell : cells) {
        Item item;
        item.text = ToWx(cell);
        items_.push_back(std::move(item));
    }
}

void WxRouteTableGrid::AddSpacer(int width, int height) {
    Item item;
    item.size = wxSize(width, height);
    item.spacer = true;
    items_.push_back(std::move(item));
}

// Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, the last holding one item.
size_t WxRouteTableGrid::Rows() const { return (items_.size() + size_t(columns_) - 1) / size_t(columns_); }

std::string WxRouteTableGrid::Cell(size_t row, int column) const {
    if (column < 0 || column >= columns_) return std::string();
    // Row-major: row 2, column 1 of a 3-column grid is item 7.
    const size_t i = row * size_t(columns_) + size_t(column);
    return i < items_.size() ? FromWx(items_[i].text) : std::string();
}

wxRect WxRouteTableGrid::CellRect(size_t row, int column) const {
    if (row >= rowY_.size() || column < 0 || column >= columns_) return wxRect();
    return wxRect(columnX_[size_t(column)], rowY_[row], columnWidth_[size_t(column)], rowHeight_[row]);
}

// What a static text's best size adds to its text's extent (the toolkit rounds up).
wxSize WxRouteTableGrid::LabelPadding() {
    const wxString text = wxS("Serial No. ");
    // Hidden before Create so the probe never shows; it exists only to read its best size.
    auto* probe = new wxStaticText;
    probe->Hide();
    probe->Create(this, wxID_ANY, text);
    const wxSize best = probe->GetBestSize();
    probe->Destroy();
    int w = 0, h = 0;
    GetTextExtent(text, &w, &h, nullptr, nullptr, &font_);
    return wxSize(std::max(best.x - w, 0), std::max(best.y - h, 0));
}

void WxRouteTableGrid::Finish() {
    // The padding is measured on the first Finish only and reused by later calls.
    if (padding_ == wxDefaultSize) padding_ = LabelPadding();
    const size_t rows = Rows();
    columnWidth_.assign(size_t(columns_), 0);
    rowHeight_.assign(rows, 0);
    for (size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        if (!item.spacer) {
            int w = 0, h = 0;
            GetTextExtent(item.text, &w, &h, nullptr, nullptr, &font_);
            item.size = wxSize(w, h) + padding_;
        }
        int& width = columnWidth_[i % size_t(columns_)];
        int& height = rowHeight_[i / size_t(columns_)];
        width = std::max(width, item.size.x);
        height = std::max(height, item.size.y);
    }
    columnX_.assign(size_t(columns_), 0);
    // Each offset adds the previous column's width and the gap: widths 50 and 80 give offsets 0,
    // 70 and 170.
    for (size_t c = 1; c < columnX_.size(); ++c) columnX_[c] = columnX_[c - 1] + columnWidth_[c - 1] + kGap;
    rowY_.assign(rows, 0);
    for (size_t r = 1; r < rows; ++r) rowY_[r] = rowY_[r - 1] + rowHeight_[r - 1] + kGap;
    const int width = columnX_.back() + columnWidth_.back();
    // With no items, rowY_ is empty, so its back() must not be read.
    const int height = rows ? rowY_.back() + rowHeight_.back() : 0;
    SetVirtualSize(width, height);
    Refresh();
}

void WxRouteTableGrid::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // Before Finish, or with no rows, nothing is drawn and the paint is not counted.
    if (rowY_.empty()) return;
    DoPrepareDC(dc);
    dc.SetFont(font_);
    dc.SetTextForeground(IsEnabled() ? colour_ : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // The rows that meet the part to paint, in the scrolled area's coordinates.
    const wxRect update = GetUpdateRegion().GetBox();
    const int top = CalcUnscrolledPosition(update.GetTopLeft()).y;
    const int bottom = top + update.height;
    // upper_bound finds the first row starting below top, and stepping back one gives the row that
    // contains top: with rows at 0, 40 and 80 and top at 50, the result is row 1.
    size_t first = size_t(std::upper_bound(rowY_.begin(), rowY_.end(), top) - rowY_.begin());
    if (first > 0) --first;
    size_t r = first;
    for (; r < rowY_.size() && rowY_[r] < bottom; ++r) {
        for (int c = 0; c < columns_; ++c) {
            const size_t i = r * size_t(columns_) + size_t(c);
            // A short last row ends here.
            if (i >= items_.size()) break;
            const Item& item = items_[i];
            if (!item.spacer && !item.text.empty()) dc.DrawText(item.text, columnX_[size_t(c)], rowY_[r]);
        }
    }
    if (r > first) {
        // A nonzero end means a range has already been recorded since the last take, so the two
        // ranges merge; otherwise this paint's rows start a new range.
        painted_.first = painted_.end > 0 ? std::min(painted_.first, first) : first;
        painted_.end = std::max(painted_.end, r);
    }
    ++painted_.paints;
}

WxRouteTableGrid::Painted WxRouteTableGrid::TakePainted() { return std::exchange(painted_, Painted{}); }
