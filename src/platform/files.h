#pragma once
// Files the program writes so that a crash or a power cut never leaves half
// of one: flushed writes, replacement in one step, and the facts that tell
// one file from another.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error_numbers.h"

namespace beaconry {

// Creates or truncates `path` (readable by this user only), writes all of
// `content` and flushes it to the drive before closing. On failure the
// system's error; a partly written file is left for the caller to remove.
std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view content);

// Files and folders private to this user: other users of the computer may
// neither read nor list them (a file 0600, a folder 0700 on Linux).

// Creates `folder` and any missing parents; `folder` itself ends up private
// whether it is new or was there before (the parents keep the usual access).
std::error_code create_private_folder(const std::filesystem::path& folder);

// Creates a new private folder in the system's folder for temporary files,
// named `prefix` and a few random characters. Nothing when none could be made.
std::optional<std::filesystem::path> create_private_temp_folder(const std::string& prefix);

// Creates or empties `path` as a private file; a file that was there loses
// any access beyond this user's. For writers that fill it with their own
// stream afterwards (opening an existing file keeps its access).
std::error_code create_private_file(const std::filesystem::path& path);

// Opens `path` for appending, creating it private (an existing file loses any
// wider access). Null on failure, with the system's error in `error`.
std::FILE* open_private_append_file(const std::filesystem::path& path, std::error_code& error);

// Appends `content` to `path` (created when missing, readable by others) in
// one write, so that lines of processes appending at once never interleave.
std::error_code append_in_one_write(const std::filesystem::path& path, std::string_view content);

// Takes group and other access off the file or folder at `path`; a symbolic
// link is left alone. True when the access had to change.
bool take_others_access_away(const std::filesystem::path& path, std::error_code& error);

// Puts `from` in the place of `to` in one step: a reader sees the old file
// or the new one, never neither.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder's own entries (a rename in it) durable. Best effort.
void flush_folder(const std::filesystem::path& folder);

// Which file is at a path: another file put there, or this one changed,
// has another identity.
struct FileIdentity {
  unsigned long long device = 0, inode = 0, size = 0;
  long long modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when there is no regular file at `path`.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Copies `from` over `to`, which may exist already.
std::error_code copy_file_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Gives `to` the access and modification times of `from`. Best effort.
void copy_file_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace beaconry
