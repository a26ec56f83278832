#pragma once

// The staging folder of a publication and its journal, and the recovery of what a killed run left
// in one: what the publication (publish.cpp) shares with the recovery (recovery.cpp).

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace bursary::publishing {

// Staging folders of every run start so; the rest of the name is random letters and digits.
inline constexpr std::string_view staging_prefix = ".bursary-";
// The marker inside a staging folder: its first line says how far publication got.
inline constexpr const char* journal_name = "journal";
inline constexpr const char* journal_draft_name = "journal.new";
// All new files are staged and the earlier ones may be replaced: a killed run is rolled forward.
inline constexpr std::string_view phase_staged = "staged";
// A failure is being undone: a killed run's replaced files are restored from their backups.
inline constexpr std::string_view phase_rollback = "rollback";
// A staging folder holds a few files per published name; more entries are not ours.
inline constexpr std::size_t staging_entry_limit = 64;

/// The words of an errno value.
inline std::string reason_text(int error) { return std::generic_category().message(error); }

/// Throws WriteError: what, then the words of the errno value error.
[[noreturn]] inline void fail(const std::string& what, int error) {
  throw WriteError(what + ": " + reason_text(error));
}

/// A path as messages show it, in double quotes.
inline std::string in_quotes(const std::string& path) { return "\"" + path + "\""; }

/// The name an earlier file is kept under in the staging folder until the new set is whole.
inline std::string backup_name(const std::string& name) { return name + ".old"; }

// A journal: the phase, then one line per result file: "1 name" when an earlier file of that name
// was in the output folder when the new ones were staged, "0 name" when there was none.
struct Journal {
  std::string phase;
  std::vector<std::pair<std::string, bool>> files;  // name, had an earlier file
};

// A folder descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

/// Syncs a folder, so that the renames in it are durable; a file system that refuses to sync
/// folders is let be. Throws WriteError.
void sync_folder(int folder);

/// The kind of the entry name in folder, without following a link; 0 when there is none.
mode_t kind_at(int folder, const std::string& name);

/// Writes the journal as a whole: a draft beside it, made durable, then renamed over it.
void write_journal(int staging, const std::string& where, const Journal& journal);

/// Puts every replaced file back from its backup and removes new files that had no predecessor.
/// A staged file still in the staging folder was never moved, so its earlier file is untouched.
void roll_back(int folder, int staging, const std::string& folder_path, const Journal& journal);

/// Removes a staging folder's own entries and then the folder: the journal first, so that a kill
/// halfway leaves nothing to redo. Anything else in it stays, and so does the folder.
void remove_staging(int folder, int staging, const std::string& name);

/// Every staging folder in the output folder: under the lock, each one is a killed run's.
std::vector<std::string> staging_folders(int folder, const std::string& folder_path);

/// Finishes or undoes whatever a killed run left in one staging folder, then removes it. Every
/// name and every entry's kind is checked before the first change: a staging folder that another
/// user could have crafted must not make this run unlink, rename or read anything of anyone's.
/// Throws WriteError.
void recover(int folder, const std::string& folder_path, const std::string& name);

}  // namespace bursary::publishing
