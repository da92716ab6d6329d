#include "platform/windows/registry.h"

namespace beaconry::windows {

std::optional<std::wstring> read_registry_string(HKEY root, const std::wstring& key,
                                                 const std::wstring& name) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
  if (::RegGetValueW(root, key.c_str(), name.empty() ? nullptr : name.c_str(), flags, nullptr,
                     nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0)
    return std::nullopt;
  // Values are bounded by the registry itself; a huge one is not ours.
  if (bytes > 64 * 1024)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, key.c_str(), name.empty() ? nullptr : name.c_str(), flags, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<DWORD> read_registry_dword(HKEY root, const std::wstring& key,
                                         const std::wstring& name) {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (::RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace beaconry::windows
