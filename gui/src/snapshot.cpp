// File menu "Save Network Snapshot" and "Open Network Snapshot".
#include "orvaneui/mainwin.h"

namespace orvaneui {

void OrvaneUI::LoadNetworkSnapshot() {}
void OrvaneUI::SaveNetworkSnapshot() {}

}  // namespace orvaneui
