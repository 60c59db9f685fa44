// Archive names and the times of "lastrefresh.json".
#include <orcli/snapshot.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using std::chrono::microseconds;

TEST(SnapshotNames, DefaultNameHasNoLeadingZerosAndAFourDigitYear) {
    const struct {
        int year, month, day, hour, minute, second;
        const char* name;
    } cases[] = {
        {2021, 3, 5, 7, 8, 9, "orvane-netsnap-5-3-2021_7-8-9.zip"},
        {2026, 12, 31, 23, 59, 58, "orvane-netsnap-31-12-2026_23-59-58.zip"},
        {2000, 1, 1, 0, 0, 0, "orvane-netsnap-1-1-2000_0-0-0.zip"},
    };
    for (const auto& c : cases) {
        // Starts from zeroed fields. tm_year counts from 1900 and tm_mon from 0, so March 2021 is
        // stored as 121 and 2.
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(orcli::DefaultSnapshotName(local), c.name);
    }
}

TEST(SnapshotNames, RefreshTimesShowMicrosecondsOnlyWhenThereAreSome) {
    // The expected texts are in UTC, so the zone is pinned to make them hold on any machine, and
    // tzset makes the C library take it up. The setting stays in force for later tests in this
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2021-03-05 07:08:09 UTC
    const std::chrono::system_clock::time_point whole{std::chrono::seconds(1614928089)};
    EXPECT_EQ(orcli::RefreshTimeText(whole), "05/03/2021 07:08:09");
    // The fraction is padded to six digits: 42 microseconds show as .000042.
    EXPECT_EQ(orcli::RefreshTimeText(whole + microseconds(42)), "05/03/2021 07:08:09.000042");
    EXPECT_EQ(orcli::RefreshTimeText(whole + microseconds(999999)), "05/03/2021 07:08:09.999999");
}

TEST(SnapshotNames, ElapsedTimeIsSecondsWithSixDigitsOfMicroseconds) {
    EXPECT_EQ(orcli::ElapsedText(microseconds(12345678)), "12.345678");
    EXPECT_EQ(orcli::ElapsedText(microseconds(0)), "0.000000");
    // Seconds don't carry into minutes: 61000001 microseconds are 61 seconds and 1 microsecond.
    EXPECT_EQ(orcli::ElapsedText(microseconds(61000001)), "61.000001");
}

}  // namespace
