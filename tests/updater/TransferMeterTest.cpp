// The rate and time left that the progress line shows, from samples of a transfer.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Printers.h"
#include "TransferMeter.h"

namespace {

TEST(TransferMeterTest, RateAndTimeLeft) {
    struct Case {
        const char* what;
        std::vector<std::pair<qint64, qint64>> samples;  // milliseconds, bytes so far
        qint64 total;
        const char* rate;
        const char* timeLeft;
    } cases[] = {
        {"nothing yet", {}, 409600, "0 KB/s", ""},
        {"one sample", {{0, 0}}, 409600, "0 KB/s", ""},
        {"steady", {{0, 0}, {500, 102400}, {1000, 204800}}, 409600, "200 KB/s", "0:01 left"},
        {"rounded up", {{0, 0}, {1000, 1000}}, 1001, "0 KB/s", "0:01 left"},
        {"size unknown", {{0, 0}, {1000, 204800}}, -1, "200 KB/s", ""},
        {"fast", {{0, 0}, {1000, 3 << 19}}, 60 << 20, "1.5 MB/s", "0:39 left"},
        // Only the last two seconds count: a stall shows at once.
        {"stalled", {{0, 0}, {250, 1000}, {2500, 1000}, {3000, 1000}}, 1000000, "0 KB/s", ""},
        {"slowed down",
         {{0, 0}, {1000, 1 << 20}, {3000, (1 << 20) + 20480}},
         2 << 20,
         "10 KB/s",
         "1:41 left"},
        {"hours", {{0, 0}, {1000, 1024}}, 3723 * 1024, "1 KB/s", "1:02:02 left"},
        {"done", {{0, 0}, {1000, 4096}}, 4096, "4 KB/s", "0:00 left"},
    };
    for (const Case& c : cases) {
        TransferMeter meter;
        for (const auto& [ms, bytes] : c.samples) meter.Add(ms, bytes);
        EXPECT_EQ(TransferMeter::RateText(meter.bytesPerSecond()), c.rate) << c.what;
        EXPECT_EQ(TransferMeter::TimeLeftText(meter.secondsLeft(c.total)), c.timeLeft) << c.what;
    }
    EXPECT_EQ(TransferMeter::TimeLeftText(600), "10:00 left");
    EXPECT_EQ(TransferMeter::TimeLeftText(36000), "10:00:00 left");
}

}  // namespace
