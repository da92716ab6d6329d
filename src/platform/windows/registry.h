#pragma once
// Reading the registry's string values.
#include <windows.h>

#include <optional>
#include <string>

namespace beaconry::windows {

// A REG_SZ or REG_EXPAND_SZ value (`name` empty: the key's default value).
std::optional<std::wstring> read_registry_string(HKEY root, const std::wstring& key,
                                                 const std::wstring& name);
// A REG_DWORD value.
std::optional<DWORD> read_registry_dword(HKEY root, const std::wstring& key,
                                         const std::wstring& name);

}  // namespace beaconry::windows
