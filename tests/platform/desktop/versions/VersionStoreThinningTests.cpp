/*
 * Table-driven tests for VersionStoreThinning's two static rules. survivors takes saved times and
 * a reference time and returns one keep-or-drop flag per time, in the order given. overLimit takes
 * sized, optionally protected entries and a byte limit, and returns the indices of the entries to
 * remove. Each case runs under SCOPED_TRACE, so a failed expectation names its case.
 */
#include "desktop/versions/VersionStoreThinning.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

using TimePoint = VersionStoreThinning::TimePoint;

// Day 20000 after the epoch is in the week that began on day 19999.
TimePoint at(int day, std::chrono::minutes time) {
    // Counts whole days from the clock's epoch and adds the time of day, so at(20000, 10h + 50min)
    // is 10:50 on day 20000.
    return TimePoint(std::chrono::days(day) + time);
}

// Every survivors case measures against 12:30 on day 20000. So now - 60min is 11:30, exactly the
// one-hour edge, which the first case still keeps.
const TimePoint now = at(20000, 12h + 30min);

struct ThinningCase {
    std::string name;
    std::vector<TimePoint> saved;
    // Parallel to saved, where true means that version survives. In the second case, 10:05 and
    // 10:50 share hour 10, so only 10:50 stays, while 11:10 is alone in its hour.
    std::vector<bool> stays;
};

} // namespace

TEST(VersionStoreThinning, KeepsTheLastHourThenOnePerHourDayAndWeek) {
    const std::vector<ThinningCase> cases = {
        {"the last hour keeps everything, its edge included",
         {now - 1min, now - 10min, now - 59min, now - 60min},
         {true, true, true, true}},
        {"older than an hour: the newest of each hour",
         {at(20000, 10h + 5min), at(20000, 10h + 50min), at(20000, 11h + 10min)},
         {false, true, true}},
        {"hours are counted from the epoch, not from now",
         {at(20000, 10h + 59min), at(20000, 11h), at(20000, 9h + 1min)},
         {true, true, true}},
        {"a day's hours: each hour once, the hour of the day boundary too",
         {at(19999, 13h), at(19999, 13h + 20min), at(19999, 23h + 59min), at(20000, 0min)},
         {false, true, true, true}},
        {"older than a day: the newest of each day",
         {at(19995, 8h), at(19995, 20h), at(19994, 23h), at(19970, 12h)},
         {false, true, true, true}},
        {"older than 30 days: the newest of each week",
         {at(19950, 1h), at(19952, 1h), at(19956, 23h), at(19949, 1h), at(19900, 1h)},
         {false, false, true, true, true}},
        {"a day straddling the one-day line thins each side by its own rule",
         {at(19999, 11h), at(19999, 11h + 30min), at(19999, 13h), at(19999, 13h + 1min)},
         {false, true, false, true}},
        {"versions from the future stay", {now + 1h, now + 24h}, {true, true}},
        {"equal times in one slot leave exactly one", {now - 3h, now - 3h}, {false, true}},
        {"no versions", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are compared as a whole vector, so both their order and their count must match
        // saved.
        EXPECT_EQ(VersionStoreThinning::survivors(c.saved, now), c.stays);
    }
}

TEST(VersionStoreThinning, SizeLimitRemovesOldestFirstSparingProtected) {
    struct LimitCase {
        std::string name;
        std::vector<VersionStoreThinning::Entry> entries;
        std::uint64_t limit;
        // Indices into entries, not times.
        std::vector<std::size_t> removed;
    };
    const TimePoint t = now;
    // Tracing the oldest-first case: the sizes total 40 against a limit of 25. Removing index 1
    // (t-5h) leaves 30, and removing index 2 (t-3h) leaves 20, which fits, so t-1h and t are kept.
    const std::vector<LimitCase> cases = {
        {"under the limit", {{t - 3h, 10}, {t - 2h, 10}}, 20, {}},
        {"oldest first, whatever the order given",
         {{t - 1h, 10}, {t - 5h, 10}, {t - 3h, 10}, {t, 10}},
         25,
         {1, 2}},
        {"removal stops as soon as the rest fits",
         {{t - 3h, 30}, {t - 2h, 5}, {t - 1h, 5}},
         10,
         {0}},
        {"a protected version stays, even alone over the limit",
         {{t - 3h, 10}, {t - 2h, 100, true}, {t - 1h, 10}},
         50,
         {0, 2}},
        {"a zero limit empties the store", {{t - 2h, 1}, {t - 1h, 1}}, 0, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the protected case, removing indices 0 and 2 still leaves 100 bytes, over the limit
        // of 50, yet the protected entry at index 1 is not removed.
        EXPECT_EQ(VersionStoreThinning::overLimit(c.entries, c.limit), c.removed);
    }
}
