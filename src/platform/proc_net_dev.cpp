// The Linux counters' text, /proc/net/dev, parsed on every system (the
// suites read it everywhere): two header lines, then one line per
// adapter, "name: rx_bytes rx_packets ... (8 receive fields) tx_bytes ...".
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/network_counters.h"

namespace beaconry {

namespace {

// The adapters' files are small; a bound keeps a strange file from costing much.
constexpr std::size_t kNetDevMaxBytes = 1024 * 1024;

bool netdev_number(std::string_view field, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::optional<NetworkTotals> parse_proc_net_dev(std::string_view text) {
  NetworkTotals totals;
  bool any = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.front() == ' ')
      name.remove_prefix(1);
    if (name.empty() || name.find('|') != std::string_view::npos)
      continue;
    std::vector<std::string_view> fields;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos)
        break;
      rest.remove_prefix(start);
      const std::size_t stop = rest.find_first_of(" \t");
      fields.push_back(rest.substr(0, stop));
      rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
    }
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    if (fields.size() < 9 || !netdev_number(fields[0], received) ||
        !netdev_number(fields[8], sent)) {
      continue;
    }
    any = true;
    if (name == "lo")
      continue;
    totals.bytes_received += received;
    totals.bytes_sent += sent;
  }
  if (!any)
    return std::nullopt;
  return totals;
}

std::optional<NetworkTotals> read_proc_net_dev(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Read as it comes: the dashboard samples this on every poll.
  std::string text;
  char chunk[4096];
  while (in && text.size() < kNetDevMaxBytes) {
    in.read(chunk, sizeof(chunk));
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return parse_proc_net_dev(text);
}

}  // namespace beaconry
