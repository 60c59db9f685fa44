// orvaneui: desktop client of the Orvane server.
#include <orvaneui/startup.h>

int main(int argc, char** argv) {
    orvaneui::OrvaneApplication app(argc, argv);
    return orvaneui::RunOrvaneUI();
}
