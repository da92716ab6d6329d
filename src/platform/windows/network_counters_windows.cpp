// GetIfTable2's 64-bit octet counters of every adapter but loopback. The
// filter-layer rows (the same hardware listed again under a filter driver)
// are left out, or their traffic would count twice.
// In this order: iphlpapi.h declares the newer tables only after ws2tcpip.h.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include "platform/network_counters.h"

namespace beaconry {

std::optional<NetworkTotals> read_network_totals() {
  MIB_IF_TABLE2* table = nullptr;
  if (::GetIfTable2(&table) != NO_ERROR || table == nullptr)
    return std::nullopt;
  NetworkTotals totals;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK || row.InterfaceAndOperStatusFlags.FilterInterface)
      continue;
    totals.bytes_received += row.InOctets;
    totals.bytes_sent += row.OutOctets;
  }
  ::FreeMibTable(table);
  return totals;
}

}  // namespace beaconry
