// Menu entries whose work lives with the snapshot, real-time and server-action
// code; each does nothing until that code is in place.
#include "orvaneui/mainwin.h"

namespace orvaneui {

void OrvaneUI::ResetData() {}
void OrvaneUI::ReloadLists() {}
void OrvaneUI::EnableNBA() {}
void OrvaneUI::DisableNBA() {}
void OrvaneUI::FreezeFlowMatrix() {}
void OrvaneUI::UnFreezeFlowMatrix() {}
void OrvaneUI::EnableIPCache() {}
void OrvaneUI::DisableIPCache() {}
void OrvaneUI::EnablePerflog() {}
void OrvaneUI::DisablePerflog() {}

}  // namespace orvaneui
