#include "platform/network_counters.h"

namespace beaconry {

std::optional<NetworkTotals> read_network_totals() {
  return read_proc_net_dev("/proc/net/dev");
}

}  // namespace beaconry
