// In this order: iphlpapi.h declares the newer tables only after ws2tcpip.h.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/machine_info.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

std::string host_name() {
  // The length goes in as the buffer's size with the terminator and comes back without it, so the
  // view below covers just the name.
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length))
    return {};
  return windows::from_wide(std::wstring_view(name, length));
}

std::string operating_system_name() {
  return "Windows";
}

std::optional<std::string> operating_system_release() {
  // GetVersionEx answers what the manifest claims; ntdll's RtlGetVersion
  // answers the system's own numbers.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  // The size has to be set before the call, as it tells the system which form of the structure it
  // is filling.
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version == nullptr || get_version(&info) != 0)
    return std::nullopt;
  std::string release = "Windows " + std::to_string(info.dwMajorVersion) + "." +
                        std::to_string(info.dwMinorVersion) + " (build " +
                        std::to_string(info.dwBuildNumber) + ")";
  return release;
}

// Takes the address of the adapter whose name sorts first, so the answer does not depend on the
// order in which Windows lists them. Loopback, addresses that are not six bytes long and all-zero
// addresses are passed over; nullopt means none was left or the query failed.
std::optional<std::uint64_t> primary_hardware_address() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer(size);
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // A buffer that is too small makes the call store the needed size, which the next round
  // allocates. It can fall short again if an adapter appears in between, so there are three tries.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR)
    return std::nullopt;
  std::vector<std::pair<std::string, std::uint64_t>> adapters;
  for (auto* at = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); at != nullptr;
       at = at->Next) {
    if (at->IfType == IF_TYPE_SOFTWARE_LOOPBACK || at->PhysicalAddressLength != 6)
      continue;
    // The first byte ends up highest: 00-1A-2B-3C-4D-5E becomes 0x001A2B3C4D5E.
    std::uint64_t value = 0;
    for (ULONG i = 0; i < 6; ++i)
      value = (value << 8) | at->PhysicalAddress[i];
    if (value != 0)
      adapters.emplace_back(at->AdapterName != nullptr ? at->AdapterName : "", value);
  }
  if (adapters.empty())
    return std::nullopt;
  std::sort(adapters.begin(), adapters.end());
  return adapters.front().second;
}

}  // namespace beaconry
