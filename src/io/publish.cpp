#include "io/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "base/errors.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;

// Staging folders of every run start so; the rest of the name is random letters and digits.
constexpr std::string_view staging_prefix = ".bursary-";
// The marker inside a staging folder: its first line says how far publication got.
constexpr const char* journal_name = "journal";
constexpr const char* journal_draft_name = "journal.new";
// All new files are staged and the earlier ones may be replaced: a killed run is rolled forward.
constexpr std::string_view phase_staged = "staged";
// A failure is being undone: a killed run's replaced files are restored from their backups.
constexpr std::string_view phase_rollback = "rollback";

std::string reason_text(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(const std::string& what, int error) {
  throw WriteError(what + ": " + reason_text(error));
}

std::string in_quotes(const std::string& path) { return "\"" + path + "\""; }

std::string backup_name(const std::string& name) { return name + ".old"; }

#ifdef BURSARY_TEST_HOOKS
// Test builds only: BURSARY_TEST_EXIT_AFTER_STEP=k ends the process right after step k of a
// publication, as a kill would, without unwinding or cleaning anything up;
// BURSARY_TEST_FAIL_AFTER_STEP=k makes the publication fail there instead.
int step_setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}
void after_step(int step) {
  if (step == step_setting("BURSARY_TEST_EXIT_AFTER_STEP")) std::_Exit(86);
  if (step == step_setting("BURSARY_TEST_FAIL_AFTER_STEP"))
    throw WriteError("Injected failure after step " + std::to_string(step));
}
#else
void after_step(int) {}
#endif

bool exists_at(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void sync_folder(int folder) {
  // Some file systems refuse fsync on folders; the renames are done either way.
  if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS)
    fail("Cannot sync a folder", errno);
}

std::string random_name() {
#ifdef BURSARY_TEST_HOOKS
  // Test builds only: BURSARY_TEST_STAGING_NAME=x makes the first name drawn by each process
  // ".bursary-x", so that a test can have it taken already.
  static bool first = true;
  if (const char* forced = std::getenv("BURSARY_TEST_STAGING_NAME"); forced != nullptr && first) {
    first = false;
    return std::string(staging_prefix) + forced;
  }
#endif
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device seed;
  std::mt19937_64 generator((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ ::getpid());
  std::string name(staging_prefix);
  for (int i = 0; i < 12; ++i) name += digits[generator() % (sizeof digits - 1)];
  return name;
}

// A journal: the phase, then one line per result file: "1 name" when an earlier file of that name
// was in the output folder when the new ones were staged, "0 name" when there was none.
struct Journal {
  std::string phase;
  std::vector<std::pair<std::string, bool>> files;  // name, had an earlier file
};

std::string journal_text(const Journal& journal) {
  std::string text = journal.phase + "\n";
  for (const auto& [name, had_old] : journal.files) text += (had_old ? "1 " : "0 ") + name + "\n";
  return text;
}

// Reads a staging folder's journal; false when there is none (nothing was replaced).
bool read_journal(int staging, const std::string& where, Journal& journal) {
  const int fd = ::openat(staging, journal_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail("Cannot read the journal in " + in_quotes(where), errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      journal.phase = line;
      first = false;
    } else if (line.size() > 2 && (line[0] == '0' || line[0] == '1') && line[1] == ' ') {
      journal.files.emplace_back(line.substr(2), line[0] == '1');
    } else {
      throw WriteError("The journal in " + in_quotes(where) + " is damaged; remove that folder");
    }
  }
  if (journal.phase != phase_staged && journal.phase != phase_rollback)
    throw WriteError("The journal in " + in_quotes(where) + " is damaged; remove that folder");
  return true;
}

// Writes the journal as a whole: a draft beside it, made durable, then renamed over it.
void write_journal(int staging, const std::string& where, const Journal& journal) {
  const std::string text = journal_text(journal);
  const int fd =
      ::openat(staging, journal_draft_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    ::close(fd);
    fail("Cannot write the journal in " + in_quotes(where), error);
  }
  ::close(fd);
  if (::renameat(staging, journal_draft_name, staging, journal_name) != 0)
    fail("Cannot write the journal in " + in_quotes(where), errno);
  sync_folder(staging);
}

// Moves what is left in the staging folder over the earlier files: the publication is finished.
void roll_forward(int folder, int staging, const std::string& folder_path, const Journal& journal) {
  for (const auto& entry : journal.files) {
    const std::string& name = entry.first;
    if (!exists_at(staging, name)) continue;  // replaced already
    if (::renameat(staging, name.c_str(), folder, name.c_str()) != 0)
      fail("Cannot replace " + in_quotes(folder_path + "/" + name), errno);
  }
  sync_folder(folder);
}

// Puts every replaced file back from its backup and removes new files that had no predecessor.
// A staged file still in the staging folder was never moved, so its earlier file is untouched.
void roll_back(int folder, int staging, const std::string& folder_path, const Journal& journal) {
  for (const auto& [name, had_old] : journal.files) {
    if (exists_at(staging, name)) continue;
    const std::string target = folder_path + "/" + name;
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

// Removes a staging folder: the journal first, so that a kill halfway leaves nothing to redo.
void remove_staging(int staging, const std::string& staging_path) {
  ::unlinkat(staging, journal_name, 0);
  std::error_code ignored;
  fs::remove_all(staging_path, ignored);
}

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

// Finishes or undoes whatever a killed run left in one staging folder, then removes it.
void recover(int folder, const std::string& folder_path, const std::string& name) {
  const std::string staging_path = folder_path + "/" + name;
  const Descriptor staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (staging.get() < 0) fail("Cannot open " + in_quotes(staging_path), errno);
  Journal journal;
  if (read_journal(staging.get(), staging_path, journal)) {
    if (journal.phase == phase_staged)
      roll_forward(folder, staging.get(), folder_path, journal);
    else
      roll_back(folder, staging.get(), folder_path, journal);
  }
  remove_staging(staging.get(), staging_path);
}

// Every staging folder in the output folder: under the lock, each one is a killed run's.
std::vector<std::string> staging_folders(int folder, const std::string& folder_path) {
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) fail("Cannot read the output folder " + in_quotes(folder_path), errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    fail("Cannot read the output folder " + in_quotes(folder_path), error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(staging_prefix) || name.size() == staging_prefix.size()) continue;
    bool plain = true;
    for (const char c : name.substr(staging_prefix.size()))
      plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
    struct stat status {};
    if (plain && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode))
      names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// A new staging folder inside the output folder; removed when the object goes, unless kept.
class Staging {
 public:
  Staging(int folder, const std::string& folder_path) {
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = random_name();
      if (::mkdirat(folder, name_.c_str(), 0700) == 0) {
        error = 0;
        break;
      }
      error = errno;
      if (error != EEXIST) break;  // a name that exists is retried with another
    }
    if (error != 0) fail("Cannot write into the output folder " + in_quotes(folder_path), error);
    path_ = folder_path + "/" + name_;
    fd_ = ::openat(folder, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error = errno;
      ::unlinkat(folder, name_.c_str(), AT_REMOVEDIR);
      fail("Cannot write into the output folder " + in_quotes(folder_path), error);
    }
  }
  ~Staging() {
    if (!kept_) remove_staging(fd_, path_);
    ::close(fd_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  /// Leaves the folder in place, for the next run to complete its journal.
  void keep() noexcept { kept_ = true; }

 private:
  std::string name_;
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// The new file takes the earlier one's owner (where allowed) and mode.
void take_over_mode(int folder, int staging, const std::string& name) {
  struct stat old {};
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
    return;
  // Only a privileged process may give a file away; a group of one's own is allowed to anyone.
  if (::fchownat(staging, name.c_str(), old.st_uid, old.st_gid, 0) != 0)
    (void)::fchownat(staging, name.c_str(), static_cast<uid_t>(-1), old.st_gid, 0);
  // After the owner: changing it may clear the set-user and set-group bits.
  if (::fchmodat(staging, name.c_str(), old.st_mode & 07777, 0) != 0)
    fail("Cannot set the mode of the new " + name, errno);
}

// A copy of an earlier file, for file systems without hard links.
void copy_file(int folder, const std::string& name, int staging, const std::string& copy) {
  const Descriptor in(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) fail("Cannot keep a backup of " + name, errno);
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) fail("Cannot keep a backup of " + name, errno);
  const Descriptor out(
      ::openat(staging, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) fail("Cannot keep a backup of " + name, errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("Cannot keep a backup of " + name, errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("Cannot keep a backup of " + name, errno);
      done += written;
    }
  }
  (void)::fchmod(out.get(), status.st_mode & 07777);
  if (::fsync(out.get()) != 0 && errno != EINVAL) fail("Cannot keep a backup of " + name, errno);
}

// The earlier file, kept in the staging folder under another name until the new set is whole.
void keep_backup(int folder, int staging, const std::string& name) {
  const std::string backup = backup_name(name);
  if (::linkat(folder, name.c_str(), staging, backup.c_str(), 0) == 0) return;
  if (errno == ENOENT) return;  // gone meanwhile: nothing to restore
  copy_file(folder, name, staging, backup);
}

}  // namespace

OutputFolder::OutputFolder(std::string path, bool wait, PublicationGate* gate)
    : path_(std::move(path)), gate_(gate) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    std::string message =
        "Cannot open the output folder " + in_quotes(path_) + ": " + reason_text(error);
    throw WriteError(message);
  }
  int locked;
  do {
    locked = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (locked != 0 && errno == EINTR);
  // A file system without locks (some network ones) still gets journalled publication.
  const bool unsupported =
      locked != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL);
  if (locked != 0 && !unsupported) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
      throw WriteError("The output folder " + in_quotes(path_) +
                       " is in use by another run; try again when it has finished");
    throw WriteError("Cannot lock the output folder " + in_quotes(path_) + ": " +
                     reason_text(error));
  }
  try {
    std::unique_lock<std::mutex> hold;
    if (gate_ != nullptr) hold = std::unique_lock<std::mutex>(gate_->mutex);
    for (const std::string& name : staging_folders(fd_, path_)) recover(fd_, path_, name);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void OutputFolder::publish(const std::vector<ResultFile>& files) {
  std::unique_lock<std::mutex> hold;
  if (gate_ != nullptr) hold = std::unique_lock<std::mutex>(gate_->mutex);
  auto stopped = [&] { return gate_ != nullptr && gate_->stop_requested.load(); };
  const std::string not_replaced = "; the result files were not replaced";
  if (stopped()) throw WriteError("The run was stopped" + not_replaced);

  Journal journal{std::string(phase_staged), {}};
  for (const ResultFile& file : files) {
    struct stat status {};
    const bool had_old = ::fstatat(fd_, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (had_old && S_ISDIR(status.st_mode))
      throw WriteError("Cannot replace " + in_quotes(path_ + "/" + file.name) + ": it is a folder");
    journal.files.emplace_back(file.name, had_old);
  }

  int step = 0;
  Staging staging(fd_, path_);
  after_step(++step);
  for (const ResultFile& file : files) {
    file.write(staging.path());
    if (!exists_at(staging.fd(), file.name))
      throw WriteError("Cannot write " + in_quotes(staging.path() + "/" + file.name));
    after_step(++step);
  }
  for (const ResultFile& file : files) take_over_mode(fd_, staging.fd(), file.name);
  sync_folder(staging.fd());
  after_step(++step);
  if (stopped()) throw WriteError("The run was stopped" + not_replaced);

  // The commit point: from here on a killed run is rolled forward by the next one.
  write_journal(staging.fd(), staging.path(), journal);
  after_step(++step);
  try {
    for (const ResultFile& file : files) {
      keep_backup(fd_, staging.fd(), file.name);
      after_step(++step);
    }
    for (const ResultFile& file : files) {
      if (::renameat(staging.fd(), file.name.c_str(), fd_, file.name.c_str()) != 0)
        fail("Cannot replace " + in_quotes(path_ + "/" + file.name), errno);
      after_step(++step);
    }
    sync_folder(fd_);
  } catch (const std::exception& error) {
    try {
      journal.phase = phase_rollback;
      write_journal(staging.fd(), staging.path(), journal);
      roll_back(fd_, staging.fd(), path_, journal);
    } catch (const std::exception& undo) {
      staging.keep();  // the next run into this folder finishes the rollback
      throw WriteError(std::string(error.what()) + "; undoing it failed too (" + undo.what() +
                       "); the next run into this folder restores the earlier files");
    }
    throw;
  }
  if (gate_ != nullptr) gate_->published = true;
  ::unlinkat(staging.fd(), journal_name, 0);
  after_step(++step);
  staging.keep();
  remove_staging(staging.fd(), staging.path());
  after_step(++step);
}

std::vector<std::string> make_folders(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::vector<std::string> missing;  // innermost first
  for (fs::path p = trimmed; !p.empty(); p = p.parent_path()) {
    struct stat status {};
    if (::stat(p.c_str(), &status) == 0) break;
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
    } else if (errno != EEXIST) {
      const int error = errno;
      remove_folders(made);
      fail("Cannot create the output folder " + in_quotes(path), error);
    }
  }
  struct stat status {};
  if (::stat(trimmed.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    remove_folders(made);
    throw WriteError("Cannot create the output folder " + in_quotes(path) + ": " +
                     reason_text(ENOTDIR));
  }
  return made;
}

void remove_folders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

void check_writable_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw WriteError("Cannot write " + in_quotes(path) + ": it is a folder");
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT)
      throw WriteError("Cannot write " + in_quotes(path) + ": the folder " + in_quotes(folder) +
                       " does not exist");
    fail("Cannot write " + in_quotes(path), errno);
  }
  if (!S_ISDIR(status.st_mode))
    throw WriteError("Cannot write " + in_quotes(path) + ": " + in_quotes(folder) +
                     " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw WriteError("Cannot write " + in_quotes(path) + ": the folder " + in_quotes(folder) +
                     " cannot be written (" + reason_text(errno) + ")");
}

void write_file_atomically(const std::string& path, std::string_view text) {
  const fs::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "/." + target.filename().string() + ".tmp-" +
                random_name().substr(staging_prefix.size());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail("Cannot write " + in_quotes(path), errno);
  const Descriptor file(fd);
  auto give_up = [&](int error) {
    ::unlink(temporary.c_str());
    fail("Cannot write " + in_quotes(path), error);
  };
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    (void)::fchmod(fd, existing.st_mode & 07777);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) give_up(errno);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) give_up(errno);
}

bool is_inside(const std::string& path, const std::string& folder) {
  std::error_code error;
  const fs::path inner = fs::weakly_canonical(fs::absolute(path, error), error);
  const fs::path outer = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) return false;
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace bursary
