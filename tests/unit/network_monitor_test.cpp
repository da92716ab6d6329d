#include "core/network_monitor.h"

#include <gtest/gtest.h>

#include "platform/network_counters.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo: 900000    100    0    0    0     0          0         0   900000     100    0    "
    "0    0     0       0          0\n"
    "  eth0: 1000      10    0    0    0     0          0         0     2000      20    0    0 "
    "   0     0       0          0\n"
    " wlan0:500 5 0 0 0 0 0 0 700 7 0 0 0 0 0 0\n";

TEST(NetworkCounters, SumsEveryAdapterButLoopback) {
  const auto totals = parse_proc_net_dev(kNetDev);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->bytes_received, 1500u);
  EXPECT_EQ(totals->bytes_sent, 2700u);
  // Only loopback is still a readable file: zero traffic, not unavailable.
  const auto loopback_only = parse_proc_net_dev("h\nh\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n");
  ASSERT_TRUE(loopback_only);
  EXPECT_EQ(loopback_only->bytes_sent, 0u);
  EXPECT_FALSE(parse_proc_net_dev("not the counters\n"));
  EXPECT_FALSE(read_proc_net_dev("/nonexistent/net/dev"));
}

TEST(NetworkSpeedMonitor, RatesCoverTheTimeSinceThePreviousSample) {
  NetworkTotals totals{0, 0};
  auto now = std::chrono::steady_clock::time_point{};
  NetworkSpeedMonitor monitor([&] { return std::optional(totals); }, [&] { return now; });

  Json first = monitor.sample();
  EXPECT_EQ(first["available"], true);
  EXPECT_EQ(first["upload_mbps"], 0.0);
  EXPECT_EQ(first["download_mbps"], 0.0);

  totals = {1'000'000, 250'000};  // bytes sent, received
  now += 2s;
  Json second = monitor.sample();
  EXPECT_DOUBLE_EQ(second["upload_mbps"].get<double>(), 4.0);
  EXPECT_DOUBLE_EQ(second["download_mbps"].get<double>(), 1.0);

  // A counter that went backwards counts as nothing; no elapsed time is
  // floored, not divided by zero.
  totals = {500'000, 250'000 + 1000};
  Json third = monitor.sample();
  EXPECT_EQ(third["upload_mbps"], 0.0);
  EXPECT_DOUBLE_EQ(third["download_mbps"].get<double>(), 1000 * 8.0 / 0.001 / 1e6);
}

TEST(NetworkSpeedMonitor, InstancesKeepTheirOwnTotalsAndUnreadableCountersAreUnavailable) {
  NetworkTotals totals{0, 0};
  auto now = std::chrono::steady_clock::time_point{};
  NetworkSpeedMonitor a([&] { return std::optional(totals); }, [&] { return now; });
  NetworkSpeedMonitor b([&] { return std::optional(totals); }, [&] { return now; });
  a.sample();
  totals = {125'000, 0};
  now += 1s;
  EXPECT_EQ(b.sample()["upload_mbps"], 0.0);  // b's first sample
  EXPECT_DOUBLE_EQ(a.sample()["upload_mbps"].get<double>(), 1.0);

  NetworkSpeedMonitor none([] { return std::optional<NetworkTotals>(); });
  const Json sample = none.sample();
  EXPECT_EQ(sample["available"], false);
  EXPECT_EQ(sample["upload_mbps"], 0.0);
  EXPECT_EQ(sample["download_mbps"], 0.0);
}

}  // namespace
}  // namespace beaconry
