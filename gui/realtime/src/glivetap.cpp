// glivetap: the start-up of the stand-alone viewers, then the real-time window.
#include <livetap/startup.h>
#include <orvane/password_prompt.h>
#include <realtimeorvane/realtimeorvane.h>

#include <QApplication>

#include <iostream>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const livetap::StartUpContext context{.program = "glivetap", .prompt_password = [] {
                                              return orvane::ReadPasswordWithoutEcho("Password: ");
                                          }};
    // StartUp yields either an exit status or the stream parameters. It runs before the
    // QApplication is built, so a run that ends here with a status needs no display. The views in
    // args point into argv, which outlives them.
    auto started = livetap::StartUp(args, context, std::cout);
    if (const int* status = std::get_if<int>(&started)) {
        return *status;
    }
    QApplication app(argc, argv);
    return realtimeorvane::rungui(std::get<orvanenet::realtime::StreamParams>(started));
}
