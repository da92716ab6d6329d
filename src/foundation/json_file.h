#pragma once
// The program's small JSON documents: read with a fall-back to defaults,
// written complete and atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/json_writer.h"

namespace beaconry {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// The parsed document when the file holds a JSON object; otherwise a copy of
// `fallback`. Never throws and logs nothing.
Json load_json_file(const std::filesystem::path& path, const Json& fallback);

// The parsed object, or nothing when the file is missing or unusable.
std::optional<Json> read_json_object(const std::filesystem::path& path);

// A stored document read with a size limit, so that a file grown by hand or
// by a fault costs neither the start's time nor its memory.
struct BoundedJsonRead {
  std::optional<Json> object;  // the parsed object; nothing when missing or unusable
  bool too_large = false;      // larger than the limit: not read at all
};
BoundedJsonRead read_json_object_within(const std::filesystem::path& path,
                                        std::uintmax_t max_bytes);

// "8 MB": a byte limit as the operator reads it (whole mebibytes, else KB).
std::string size_limit_words(std::uintmax_t bytes);

// A file that could not be written. what() is one sentence for the operator
// that names the folder and what is wrong with it:
// "Could not save profiles.json: the data folder /x/y is read-only."
class FileWriteError : public std::system_error {
 public:
  enum class Fault { kReadOnly, kFull, kMissing, kOther };

  // `folder_label` says what the folder is to the operator ("data folder").
  FileWriteError(std::error_code code, const std::filesystem::path& file,
                 std::string_view folder_label, bool creating_folder);
  const char* what() const noexcept override { return sentence_.c_str(); }

  Fault fault() const { return fault_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The folder's state and its fix, for the log and the status:
  // "The data folder /x/y is full, so changes cannot be saved there; free some
  // space on its drive."
  const std::string& folder_problem() const { return folder_problem_; }

 private:
  Fault fault_;
  std::filesystem::path folder_;
  std::string sentence_;
  std::string folder_problem_;
};

// Writes `data` in the indented form plus one line break. The content goes to
// a temporary file in the same folder that is flushed and renamed over the
// old one, so a crash never leaves a truncated file. Throws FileWriteError.
void save_json_file(const std::filesystem::path& path, const Json& data,
                    std::string_view folder_label = "folder");

// Replaces `path` with `content` atomically (same guarantees as above).
void write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string_view folder_label = "folder");

// What a file held right after this process wrote it, and which file it
// was, so that an unchanged save can skip the write (and its flushes).
struct WrittenFile {
  std::string content;
  struct Identity {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> identity;  // empty: unknown, write next time
};

// write_file_atomically, unless `last` shows that `path` is still the file we
// wrote with this very content: a file replaced, edited or removed since is
// written again. Updates `last`; throws FileWriteError as the write does.
void write_file_if_changed(const std::filesystem::path& path, const std::string& content,
                           WrittenFile& last, std::string_view folder_label = "folder");

// Whether `path` is still the file `last` recorded (same device, inode, size
// and modification time): false when it was replaced, edited or removed, or
// when nothing was recorded.
bool still_written(const std::filesystem::path& path, const WrittenFile& last);
// write_file_atomically, then records the new file's identity in `last`
// (its content is not kept). Throws FileWriteError as the write does.
void write_file_recorded(const std::filesystem::path& path, const std::string& content,
                         WrittenFile& last, std::string_view folder_label = "folder");

// Removes the temporary files that a save of one of `file_names` in `folder`
// left behind when the process was killed ("profiles.json.tmp-<pid>-<n>"):
// those of a process that no longer runs, and any older than a minute.
// Returns how many were removed.
int remove_stale_temp_files(const std::filesystem::path& folder,
                            const std::vector<std::string>& file_names);

// Renames an existing file that could not be used to
// "<name>.unreadable-<YYYYmmdd-HHMMSS>" so it can still be recovered.
// Returns the new path, or nothing when there was no file or it could not be moved.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);

}  // namespace beaconry
