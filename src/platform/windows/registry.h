#pragma once
// Reading and writing the registry's string values.
#include <windows.h>

#include <optional>
#include <string>

namespace beaconry::windows {

// A REG_SZ or REG_EXPAND_SZ value (`name` empty: the key's default value).
std::optional<std::wstring> read_registry_string(HKEY root, const std::wstring& key,
                                                 const std::wstring& name);
// A DWORD value.
std::optional<DWORD> read_registry_dword(HKEY root, const std::wstring& key,
                                         const std::wstring& name);
// Empty text on success, else the system's description.
std::string write_registry_string(HKEY root, const std::wstring& key, const std::wstring& name,
                                  const std::wstring& value);
// Empty text on success (also when there was no such value).
std::string delete_registry_value(HKEY root, const std::wstring& key, const std::wstring& name);

}  // namespace beaconry::windows
