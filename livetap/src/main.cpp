#include <livetap/livetap.h>

#include <orvane/password_prompt.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <vector>

namespace {

// Set by Ctrl-C; the receive loop then closes the stream normally.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    interrupted.store(true);
}

// Without SA_RESTART a blocked read returns at once, so Ctrl-C takes effect
// even when no traffic arrives.
void CatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    CatchInterrupt();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const livetap::StartUpContext context{.program = "livetap", .prompt_password = [] {
                                              return orvane::ReadPasswordWithoutEcho("Password: ");
                                          }};
    return livetap::RunLivetap(args, context, std::cout, [] { return interrupted.load(); });
}
