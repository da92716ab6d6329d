#pragma once
// The places each system's installers put the programs we start. Every
// system's implementation of installed_programs.h reads its own rows.
namespace beaconry::install_places {

// After `obs` on PATH: the distribution, local, snap and flatpak installs.
inline constexpr const char* kLinuxObsStudio[] = {
    "/usr/bin/obs", "/usr/local/bin/obs", "/snap/bin/obs",
    "/var/lib/flatpak/exports/bin/com.obsproject.Studio"};
// Under the home folder: a flatpak installed for this user only.
inline constexpr const char* kLinuxObsStudioInHome =
    ".local/share/flatpak/exports/bin/com.obsproject.Studio";

// The 64-bit install, the same under Program Files (x86), then the 32-bit one.
inline constexpr const char* kWindowsObsStudio[] = {
    "C:/Program Files/obs-studio/bin/64bit/obs64.exe",
    "C:/Program Files (x86)/obs-studio/bin/64bit/obs64.exe",
    "C:/Program Files/obs-studio/bin/32bit/obs32.exe"};

// vMix is a Windows program; this is where its installer puts it.
inline constexpr const char* DEFAULT_VMIX_EXE = "C:\\Program Files (x86)\\vMix\\vMix.exe";

}  // namespace beaconry::install_places
