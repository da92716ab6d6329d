#pragma once
// The operating system's running totals of bytes sent and received over all
// network adapters except loopback.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace beaconry {

struct NetworkTotals {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

// Nothing when the counters cannot be read.
std::optional<NetworkTotals> read_network_totals();

// The Linux form, for tests: the text of /proc/net/dev. Nothing when it holds
// no adapter line at all.
std::optional<NetworkTotals> parse_proc_net_dev(std::string_view text);
std::optional<NetworkTotals> read_proc_net_dev(const std::filesystem::path& file);

}  // namespace beaconry
