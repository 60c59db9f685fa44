/*
 * Checks that a WorkCrew calls its function once per part, with every part on a different thread
 * and the calling thread among them, and that the crew can be run again and again. An exception
 * from one part must reach the caller only after the other parts have ended, and must not linger
 * into the next run.
 */
#include <orvaneui/server_work.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvaneui {
namespace {

TEST(WorkCrew, EveryPartRunsOnceOnItsOwnThreadRunAfterRun) {
    WorkCrew crew(4);
    ASSERT_EQ(crew.Size(), 4u);
    for (int run = 0; run < 50; ++run) {
        std::mutex mutex;
        std::multiset<std::size_t> parts;
        std::set<std::thread::id> threads;
        crew.Run([&](std::size_t part) {
            std::lock_guard lock(mutex);
            parts.insert(part);
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(parts, (std::multiset<std::size_t>{0, 1, 2, 3}));
        EXPECT_EQ(threads.size(), 4u);
        EXPECT_TRUE(threads.contains(std::this_thread::get_id()));  // part 0: the caller
    }
}

TEST(WorkCrew, AFailedPartIsThrownOnceEveryPartHasEnded) {
    WorkCrew crew(3);
    std::atomic<int> ended{0};
    EXPECT_THROW(crew.Run([&](std::size_t part) {
        if (part == 2) {
            throw std::runtime_error("part 2");
        }
        // Keeps parts 0 and 1 busy after part 2 has thrown, so a Run that rethrew at once would
        // leave `ended` below 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
    }),
                 std::runtime_error);
    EXPECT_EQ(ended, 2);
    // The failure is not thrown again by the next run.
    crew.Run([](std::size_t) {});
    WorkCrew alone(1);
    EXPECT_EQ(alone.Size(), 1u);
    int runs = 0;
    alone.Run([&](std::size_t) { ++runs; });
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace orvaneui
