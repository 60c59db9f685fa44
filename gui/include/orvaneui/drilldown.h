// The drill-down commands of the main window's lists: each reads a key from the
// selected row and opens a detail window with the datasets it searches.
#pragma once

#include <string_view>

namespace orvaneui {

class OrvaneUI;

// Runs the named command of a list (a double-click or Return on it); false when
// no list has a command of that name.
bool RunDrillDown(OrvaneUI& window, std::string_view command);

}  // namespace orvaneui
