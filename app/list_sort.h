#pragma once
// Sorting the rows of a report-style list view by one column, with a direction image in the
// sorted column's header and optional fitting of every column's width.
//
// One list is sorted at a time and the direction flips at every call (the first call of a run
// sorts ascending), whatever list or column is sorted. sortListView may be called from any
// thread: the whole sort, the sort state included, is carried out on the UI thread, where the
// comparisons run, so the state is only ever read and written there.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/gui/gui.h"
#include "platform/win32/win32.h"

// The sort state; all 0 when the program starts.
extern std::int32_t sortWindowId;   // window id of the list being sorted
extern std::int32_t sortControlId;  // component id of the list being sorted
extern std::int32_t sortAscending;  // 1 ascending, 0 descending
extern std::int32_t sortColumn;     // 0-based; column 0 is the row caption
extern std::int32_t sortKind;       // SortKind in force, 1 to 4
extern std::int32_t arrowColumn;    // the column whose header shows the direction image

// How a column's cells are keyed and compared.
enum SortKind : std::int32_t {
  kSortText = 1,      // the cell text, compared by lstrcmpA
  kSortDateTime = 2,  // the cell text, compared as date-times
  kSortInteger = 3,   // the cell's number value, compared as integers
  kSortDecimal = 4,   // the cell's number value times 10000, compared as integers
};

// The header image list: "MITL", four bytes, then two 8 x 7 images (0: a hollow triangle
// pointing up, 1: pointing down; grey left and base edges, white right edge, transparent
// ground) in the list view's encoding (see gui::makeHeaderImageList).
inline constexpr int kSortArrowWidth = 8;
inline constexpr int kSortArrowHeight = 7;
inline constexpr std::size_t kSortArrowImageListSize = 535;
extern const std::array<std::uint8_t, kSortArrowImageListSize> kSortArrowImageList;

// Sorts the list by `column` with keys of `kind` (outside 1..4: text), in the direction that
// this call flips to; `autosize` fits every column's width afterwards.
void sortListView(gui::WindowId window, gui::UnitId component, std::int32_t column,
                  std::int32_t kind, bool autosize = false);
// On the UI thread: the sort state moves on as a sort of this list would move it (the direction
// flips), for a list that has gone before its sort.
void advanceSortState(gui::WindowId window, gui::UnitId component, std::int32_t column,
                      std::int32_t kind);
// Moves or flips the direction image to `column` of the list being sorted.
void updateSortArrow(std::int32_t column);
// Fits each column to the wider of its caption and its widest cell.
void autosizeColumns(gui::WindowId window, gui::UnitId component);
// The comparison of two rows by their values: negative when the first goes first.
int compareSortKeys(LPARAM first, LPARAM second, LPARAM sortParameter);
// 1, -1 or 0 for two OLE date-times, with days before 1899-12-30 counted so that a later time
// of day is also later in value.
int compareDateTimes(double x, double y);
// The list view's comparison callback; forwards to compareSortKeys.
int sortCompareThunk(LPARAM first, LPARAM second, LPARAM sortParameter);
