// The route-table view's grid: text cells in rows and columns, drawn by one scrolled
// window, however many rows it holds. It is laid out as a flexible grid sizer lays out
// static texts: every column as wide as its widest cell, every row as high as its highest,
// 20 pixels between columns and between rows, each text at its cell's top left, in a
// static text's font and colour.
#pragma once
#include <wx/scrolwin.h>

#include <string>
#include <vector>

class WxRouteTableGrid : public wxScrolledWindow {
public:
    static constexpr int kGap = 20;

    WxRouteTableGrid(wxWindow* parent, int columns);

    // Items go into the cells in order, row by row, as into a sizer: a row of texts, or
    // an empty item of a fixed size in the next cell.
    void AddRow(const std::vector<std::string>& cells);
    void AddSpacer(int width, int height);
    // Lays the cells out and sets the size to scroll over; called once the rows are in.
    void Finish();

    int Columns() const { return columns_; }
    size_t Rows() const;
    // A cell's text: "" for a spacer or past the last item.
    std::string Cell(size_t row, int column) const;
    // Where a cell lies in the scrolled area (after Finish).
    wxRect CellRect(size_t row, int column) const;

    // The rows that the paints since the last call drew: from the first to one past the
    // last, over how many paints.
    struct Painted {
        unsigned paints = 0;
        size_t first = 0, end = 0;
    };
    Painted TakePainted();

private:
    struct Item {
        wxString text;
        wxSize size;   // a spacer's; a text's is measured by Finish
        bool spacer = false;
    };
    void OnPaint(wxPaintEvent& event);
    wxSize LabelPadding();

    int columns_;
    std::vector<Item> items_;
    std::vector<int> columnX_, columnWidth_, rowY_, rowHeight_;
    wxFont font_;
    wxColour colour_;
    wxSize padding_ = wxDefaultSize;
    Painted painted_;
};
