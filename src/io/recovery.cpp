/*
 * Finishes or undoes a publication that was cut short, working from the journal in its staging
 * folder. Staging folders are found by name, then recovery opens one, parses the journal and
 * checks names and file kinds before it changes anything. The journal's phase picks the direction:
 * forward moves the remaining staged files out, back restores backups and drops new files. Both
 * directions judge progress by which files are still in the staging folder, so a recovery that is
 * itself killed can be run again. The journal must outlive those renames, so the staging folder is
 * removed last.
 */
#include "recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "io/publish.h"

namespace bursary::publishing {
namespace {

// A journal is a few lines; anything larger is not one of ours.
constexpr off_t journal_limit = 64 * 1024;

// A symbolic link counts as present even when its target is missing, since the link itself is
// examined.
bool exists_at(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The exact form read_journal parses, so the two must change together. With phase "staged", an
// entry (a, true) and an entry (b, false), the text is "staged\n1 a\n0 b\n".
std::string journal_text(const Journal& journal) {
  std::string text = journal.phase + "\n";
  for (const auto& [name, had_old] : journal.files) text += (had_old ? "1 " : "0 ") + name + "\n";
  return text;
}

// A staging folder that is not what a run of ours leaves: recovery stops before changing anything.
class Untrusted : public WriteError {
 public:
  // The message promises that nothing was changed, so throw this only before the first rename or
  // unlink.
  Untrusted(const std::string& staging_path, const std::string& why)
      : WriteError("Cannot recover the interrupted run in " + in_quotes(staging_path) + ": " + why +
                   "; nothing was changed. Check that folder and remove it, then run again") {}
};

// The entries a run of ours makes in its staging folder: the journal and its draft, each
// published file, its backup, and the temporary file its writer renames into it.
bool is_own_entry(std::string_view name) {
  if (name == journal_name || name == journal_draft_name) return true;
  for (const std::string_view published : published_names) {
    if (name == published) return true;
    if (name.size() == published.size() + 4 && name.starts_with(published) &&
        name.ends_with(".old"))
      return true;
    // "." + name + ".tmp-" + letters, digits and dashes
    const std::size_t head = 1 + published.size() + 5;
    // For a published name of 5 characters, say "a.csv", head is 11: ".a.csv.tmp-7f" passes with
    // the suffix "7f", while ".a.csv.tmp-" fails because the suffix must not be empty. Testing the
    // size first also keeps both substr calls in range.
    if (name.size() > head && name[0] == '.' && name.substr(1, published.size()) == published &&
        name.substr(1 + published.size(), 5) == ".tmp-") {
      bool plain = true;
      for (const char c : name.substr(head))
        plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-');
      if (plain) return true;
    }
  }
  return false;
}

// Reads a staging folder's journal; false when there is none (nothing was replaced). Only a
// regular file of bounded size, opened without following a link and without blocking, is read;
// it must name published files only, each once.
bool read_journal(int staging, const std::string& where, Journal& journal) {
  // O_NONBLOCK matters for a FIFO under this name: a plain read-only open would wait for a writer
  // before the kind could be checked.
  const int fd = ::openat(staging, journal_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw Untrusted(where, "its journal is a symbolic link");
    fail("Cannot read the journal in " + in_quotes(where), errno);
  }
  // Closes the descriptor on each way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail("Cannot read the journal in " + in_quotes(where), errno);
  if (!S_ISREG(status.st_mode)) throw Untrusted(where, "its journal is not a regular file");
  if (status.st_size > journal_limit) throw Untrusted(where, "its journal is too large");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("Cannot read the journal in " + in_quotes(where), errno);
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The size from fstat is only a snapshot; checking again here bounds memory if the file grows
    // while it is read. The text can pass the limit by at most one buffer before this throws.
    if (text.size() > static_cast<std::size_t>(journal_limit))
      throw Untrusted(where, "its journal is too large");
  }
  const Untrusted damaged(where, "its journal is damaged");
  // The final newline shows that the last line is whole. It also guarantees that the find below
  // always succeeds, so end is never npos.
  if (text.empty() || text.back() != '\n') throw damaged;
  std::set<std::string> seen;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      journal.phase = line;
      first = false;
      if (journal.phase != phase_staged && journal.phase != phase_rollback) throw damaged;
      continue;
    }
    // The shortest valid line has three characters, such as "1 x": flag, space and a name of one
    // character. An empty line fails here too.
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') throw damaged;
    const std::string name = line.substr(2);
    // The name is later passed to rename and unlink calls in the output folder, so nothing outside
    // the published set may get through. It is still arbitrary text here, hence printable and
    // shortened in the message.
    if (!is_published_name(name))
      throw Untrusted(where, "its journal names " + in_quotes(shortened(printable(name))) +
                                 ", which is not a result file");
    // A repeated name could destroy data: with "1 a" followed by "0 a", roll_back would restore
    // the earlier a and then unlink it.
    if (!seen.insert(name).second)
      throw Untrusted(where, "its journal names " + in_quotes(name) + " twice");
    journal.files.emplace_back(name, line[0] == '1');
  }
  return true;
}

// The names in a folder (without "." and ".."), at most `limit` of them. Throws WriteError
// saying that `what` cannot be read.
std::vector<std::string> names_in(int folder, const std::string& what,
                                  std::size_t limit = static_cast<std::size_t>(-1)) {
  // Opening "." anew gives the listing its own read position, where dup would share one with
  // folder. The same folder can thus be listed repeatedly, and closedir leaves the caller's
  // descriptor open.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) fail("Cannot read " + what, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(copy);
    fail("Cannot read " + what, error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Tested before adding, so the result never exceeds limit; the default limit is the largest
    // size_t, in effect none.
    if (names.size() == limit) break;
    names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The names in a staging folder; each must be one a run of ours makes, and a regular file.
std::vector<std::string> staging_entries(int staging, const std::string& where) {
  // Asking for one more than the limit tells a full folder from an overfull one: 64 names pass,
  // while a 65th is enough to refuse without listing the rest.
  const std::vector<std::string> names =
      names_in(staging, in_quotes(where), staging_entry_limit + 1);
  if (names.size() > staging_entry_limit) throw Untrusted(where, "it holds too many entries");
  for (const std::string& name : names) {
    if (!is_own_entry(name))
      throw Untrusted(where,
                      "it holds " + in_quotes(shortened(printable(name))) + ", which no run makes");
    if (kind_at(staging, name) != S_IFREG)
      throw Untrusted(where, "its entry " + in_quotes(name) + " is not a regular file");
  }
  return names;
}

// Moves what is left in the staging folder over the earlier files: the publication is finished.
void roll_forward(int folder, int staging, const std::string& folder_path, const Journal& journal) {
  // The had-old flag plays no part here: rename replaces an earlier file or creates the name,
  // whichever applies.
  for (const auto& entry : journal.files) {
    const std::string& name = entry.first;
    if (!exists_at(staging, name)) continue;  // replaced already
    if (::renameat(staging, name.c_str(), folder, name.c_str()) != 0)
      fail("Cannot replace " + in_quotes(folder_path + "/" + name), errno);
  }
  // Makes the renames durable before the caller deletes the journal that could repeat them.
  sync_folder(folder);
}

}  // namespace

void sync_folder(int folder) {
  // Some file systems refuse fsync on folders; the renames are done either way.
  if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS)
    fail("Cannot sync a folder", errno);
}

mode_t kind_at(int folder, const std::string& name) {
  struct stat status {};
  // Any failure of fstatat gives 0, not just a missing entry, so a comparison with S_IFREG or
  // S_IFDIR then fails.
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return status.st_mode & S_IFMT;
}

void write_journal(int staging, const std::string& where, const Journal& journal) {
  const std::string text = journal_text(journal);
  // O_TRUNC lets a draft left by a killed run be overwritten instead of blocking this one.
  const int fd = ::openat(staging, journal_draft_name,
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("Cannot write the journal in " + in_quotes(where), errno);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      fail("Cannot write the journal in " + in_quotes(where), error);
    }
    // write may accept only part of the data, so the loop goes on from where it stopped.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The draft's contents must reach the disk before the rename, or a crash could leave the
  // journal's name on an incomplete file. EINVAL is tolerated as the answer of a file that cannot
  // be synced.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    ::close(fd);
    fail("Cannot write the journal in " + in_quotes(where), error);
  }
  ::close(fd);
  // The rename is atomic: a reader finds the previous journal or the new one, never a mixture.
  if (::renameat(staging, journal_draft_name, staging, journal_name) != 0)
    fail("Cannot write the journal in " + in_quotes(where), errno);
  sync_folder(staging);
}

void roll_back(int folder, int staging, const std::string& folder_path, const Journal& journal) {
  for (const auto& [name, had_old] : journal.files) {
    if (exists_at(staging, name)) continue;
    const std::string target = folder_path + "/" + name;
    // With "1 a" and "0 b", both already moved out of staging, a.old is renamed over the new a,
    // and b is unlinked. A missing b is accepted, since an earlier attempt may have removed it.
    if (had_old) {
      const std::string backup = backup_name(name);
      if (!exists_at(staging, backup)) continue;  // restored already
      if (::renameat(staging, backup.c_str(), folder, name.c_str()) != 0)
        fail("Cannot restore " + in_quotes(target), errno);
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      fail("Cannot remove " + in_quotes(target), errno);
    }
  }
  sync_folder(folder);
}

void remove_staging(int folder, int staging, const std::string& name) {
  ::unlinkat(staging, journal_name, 0);
  try {
    // The kind and name are tested again because the earlier checks belong to recover, and this
    // function does not rely on them. Unlink failures are ignored; an entry that remains makes the
    // final folder removal fail, which is ignored as well.
    for (const std::string& own : names_in(staging, "a staging folder", staging_entry_limit))
      if (is_own_entry(own) && kind_at(staging, own) == S_IFREG)
        ::unlinkat(staging, own.c_str(), 0);
  } catch (const WriteError&) {
    // What cannot be listed stays, and so does the folder.
  }
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void recover(int folder, const std::string& folder_path, const std::string& name) {
  const std::string staging_path = folder_path + "/" + name;
  // Later steps use this descriptor, not the path, so they keep to the folder opened here even if
  // its name is redirected meanwhile.
  const Descriptor staging(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (staging.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw Untrusted(staging_path, "it is not a folder");
    fail("Cannot open " + in_quotes(staging_path), errno);
  }
  Journal journal;
  const bool has_journal = read_journal(staging.get(), staging_path, journal);
  // Called for its checks alone; the returned names are not needed.
  staging_entries(staging.get(), staging_path);
  // Without a journal the list is empty and this loop does nothing. Kind 0 is allowed because a
  // result file may legitimately be absent, for instance a new one that was never moved.
  for (const auto& entry : journal.files) {
    const mode_t kind = kind_at(folder, entry.first);
    if (kind != 0 && kind != S_IFREG)
      throw Untrusted(staging_path, "its journal names " + in_quotes(entry.first) +
                                        ", which is not a regular file in the output folder");
  }
  if (has_journal) {
    // read_journal accepts just two phases, so the else branch can only mean rollback.
    if (journal.phase == phase_staged)
      roll_forward(folder, staging.get(), folder_path, journal);
    else
      roll_back(folder, staging.get(), folder_path, journal);
  }
  remove_staging(folder, staging.get(), name);
}

std::vector<std::string> staging_folders(int folder, const std::string& folder_path) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(folder, "the output folder " + in_quotes(folder_path))) {
    // The bare prefix is skipped, as a run's name has at least one more character: ".bursary-a1"
    // qualifies, ".bursary-" and ".bursary-A1" do not.
    if (!name.starts_with(staging_prefix) || name.size() == staging_prefix.size()) continue;
    bool plain = true;
    for (const char c : name.substr(staging_prefix.size()))
      plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
    // A symbolic link to a folder is left out, because kind_at reports the link itself.
    if (plain && kind_at(folder, name) == S_IFDIR) names.push_back(name);
  }
  return names;
}

}  // namespace bursary::publishing
