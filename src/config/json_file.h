#pragma once
// The program's small JSON documents: read with a fall-back to defaults,
// written complete and atomically.
#include <filesystem>
#include <optional>
#include <string>

#include "config/json_writer.h"

namespace beaconry {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// The parsed document when the file holds a JSON object; otherwise a copy of
// `fallback`. Never throws and logs nothing.
Json load_json_file(const std::filesystem::path& path, const Json& fallback);

// The parsed object, or nothing when the file is missing or unusable.
std::optional<Json> read_json_object(const std::filesystem::path& path);

// Writes `data` in the indented form plus one line break. The content goes to
// a temporary file in the same folder that is flushed and renamed over the
// old one, so a crash never leaves a truncated file. Throws on failure.
void save_json_file(const std::filesystem::path& path, const Json& data);

// Replaces `path` with `content` atomically (same guarantees as above).
void write_file_atomically(const std::filesystem::path& path, const std::string& content);

// Renames an existing file that could not be used to
// "<name>.unreadable-<YYYYmmdd-HHMMSS>" so it can still be recovered.
// Returns the new path, or nothing when there was no file or it could not be moved.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);

}  // namespace beaconry
