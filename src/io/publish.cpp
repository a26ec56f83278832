#include "io/publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "recovery.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;

// What the publication shares with the recovery of a killed run.
using publishing::backup_name;
using publishing::Descriptor;
using publishing::fail;
using publishing::in_quotes;
using publishing::Journal;
using publishing::journal_name;
using publishing::kind_at;
using publishing::phase_rollback;
using publishing::phase_staged;
using publishing::reason_text;
using publishing::recover;
using publishing::remove_staging;
using publishing::roll_back;
using publishing::staging_folders;
using publishing::staging_prefix;
using publishing::sync_folder;
using publishing::write_journal;

// How often a run that waits for a held folder looks again (and whether it was cancelled).
constexpr std::chrono::milliseconds lock_poll_interval{100};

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

// A new staging folder inside the output folder; removed when the object goes, unless kept.
class Staging {
 public:
  Staging(int folder, const std::string& folder_path) : folder_(folder) {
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
    if (!kept_) remove_staging(folder_, fd_, name_);
    ::close(fd_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  /// Leaves the folder in place, for the next run to complete its journal.
  void keep() noexcept { kept_ = true; }
  /// Removes the folder now.
  void remove() noexcept {
    kept_ = true;
    remove_staging(folder_, fd_, name_);
  }

 private:
  int folder_;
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
  if (::fchownat(staging, name.c_str(), old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
    (void)::fchownat(staging, name.c_str(), static_cast<uid_t>(-1), old.st_gid,
                     AT_SYMLINK_NOFOLLOW);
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

// A side file written beside its path and made durable, renamed over it on commit; removed
// unless committed.
class StagedSideFile {
 public:
  explicit StagedSideFile(const SideFile& file) : path_(file.path) {
    const std::string text = file.text();
    const fs::path target(path_);
    std::string folder = target.parent_path().string();
    if (folder.empty()) folder = ".";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temporary_ = folder + "/." + target.filename().string() + ".tmp-" +
                   random_name().substr(staging_prefix.size());
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) fail("Cannot write " + in_quotes(path_), errno);
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
      (void)::fchmod(fd_, existing.st_mode & 07777);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("Cannot write " + in_quotes(path_), errno);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("Cannot write " + in_quotes(path_), errno);
    if (::close(std::exchange(fd_, -1)) != 0) fail("Cannot write " + in_quotes(path_), errno);
  }
  ~StagedSideFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  }
  StagedSideFile(const StagedSideFile&) = delete;
  StagedSideFile& operator=(const StagedSideFile&) = delete;

  /// Renames the file over its path, which must still be absent or a regular file.
  void commit() {
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
      throw WriteError("Cannot replace " + in_quotes(path_) + ": it is not a regular file");
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
      fail("Cannot replace " + in_quotes(path_), errno);
    committed_ = true;
  }

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Makes and removes a file in the folder: whether this process may write into it, found out
// before the folder is locked and anything is read.
void probe_writable(int folder, const std::string& folder_path) {
  const std::string probe = ".bursary-probe-" + random_name().substr(staging_prefix.size());
  const int fd =
      ::openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("Cannot write into the output folder " + in_quotes(folder_path), errno);
  ::close(fd);
  if (::unlinkat(folder, probe.c_str(), 0) != 0)
    fail("Cannot write into the output folder " + in_quotes(folder_path), errno);
}

}  // namespace

bool is_published_name(std::string_view name) {
  for (const std::string_view published : published_names)
    if (name == published) return true;
  return false;
}

OutputFolder::OutputFolder(std::string path, bool wait, PublicationGate* gate)
    : OutputFolder(std::move(path), FolderWait{wait, {}, {}}, gate) {}

OutputFolder::OutputFolder(std::string path, const FolderWait& wait, PublicationGate* gate)
    : path_(std::move(path)), gate_(gate) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    std::string message =
        "Cannot open the output folder " + in_quotes(path_) + ": " + reason_text(error);
    throw WriteError(message);
  }
  auto give_up = [this] {
    ::close(fd_);
    fd_ = -1;
  };
  try {
    // Only a process that may write the folder takes its lock.
    probe_writable(fd_, path_);
  } catch (...) {
    give_up();
    throw;
  }
  // Without blocking, so that a waiting run can say so once and be cancelled while it waits.
  bool said = false;
  int locked;
  for (;;) {
    locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    if (locked == 0 || errno == EINTR) {
      if (locked == 0) break;
      continue;
    }
    if (errno != EWOULDBLOCK || !wait.wait) break;
    if (!said && wait.waiting) wait.waiting();
    said = true;
    if (wait.cancelled && wait.cancelled()) {
      give_up();
      throw WaitCancelled();
    }
    std::this_thread::sleep_for(lock_poll_interval);
  }
  // A file system without locks (some network ones) still gets journalled publication.
  const bool unsupported =
      locked != 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL);
  if (locked != 0 && !unsupported) {
    const int error = errno;
    give_up();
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
    give_up();
    throw;
  }
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void OutputFolder::publish(const std::vector<ResultFile>& files,
                           const std::vector<SideFile>& side) {
  std::unique_lock<std::mutex> hold;
  if (gate_ != nullptr) hold = std::unique_lock<std::mutex>(gate_->mutex);
  auto stopped = [&] { return gate_ != nullptr && gate_->stop_requested.load(); };
  const std::string not_replaced = "; the result files were not replaced";
  if (stopped()) throw WriteError("The run was stopped" + not_replaced);

  Journal journal{std::string(phase_staged), {}};
  for (const ResultFile& file : files) {
    // The recovery of a killed run trusts these names alone.
    if (!is_published_name(file.name))
      throw WriteError("Cannot publish " + in_quotes(file.name) + ": not a result file's name");
    struct stat status {};
    const bool had_old = ::fstatat(fd_, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (had_old && S_ISDIR(status.st_mode))
      throw WriteError("Cannot replace " + in_quotes(path_ + "/" + file.name) + ": it is a folder");
    if (had_old && !S_ISREG(status.st_mode))
      throw WriteError("Cannot replace " + in_quotes(path_ + "/" + file.name) +
                       ": it is not a regular file");
    journal.files.emplace_back(file.name, had_old);
  }

  int step = 0;
  Staging staging(fd_, path_);
  after_step(++step);
  for (const ResultFile& file : files) {
    file.write(staging.path());
    if (kind_at(staging.fd(), file.name) != S_IFREG)
      throw WriteError("Cannot write " + in_quotes(staging.path() + "/" + file.name));
    after_step(++step);
  }
  for (const ResultFile& file : files) take_over_mode(fd_, staging.fd(), file.name);
  sync_folder(staging.fd());
  std::vector<std::unique_ptr<StagedSideFile>> staged_side;
  for (const SideFile& file : side) staged_side.push_back(std::make_unique<StagedSideFile>(file));
  after_step(++step);
  if (stopped()) throw WriteError("The run was stopped" + not_replaced);

  // The commit point: from here on a killed run is rolled forward by the next one.
  write_journal(staging.fd(), staging.path(), journal);
  after_step(++step);
  try {
    // Before any result file: a side file that cannot be put in place leaves the earlier set.
    for (const auto& file : staged_side) file->commit();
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
  staging.remove();
  after_step(++step);
}

std::vector<std::string> make_folders(const std::string& path, const std::string& what) {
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
      fail("Cannot create " + what + " " + in_quotes(path), error);
    }
  }
  struct stat status {};
  if (::stat(trimmed.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    remove_folders(made);
    throw WriteError("Cannot create " + what + " " + in_quotes(path) + ": " + reason_text(ENOTDIR));
  }
  return made;
}

void remove_folders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

namespace {

// What stands at path, in the words of a message; empty for a regular file.
std::string kind_text(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "";
    case S_IFDIR:
      return "it is a folder";
    case S_IFLNK:
      return "it is a symbolic link";
    case S_IFCHR:
    case S_IFBLK:
      return "it is a device";
    case S_IFIFO:
      return "it is a FIFO";
    case S_IFSOCK:
      return "it is a socket";
    default:
      return "it is not a regular file";
  }
}

// The path made absolute with every link of its folder resolved, for comparing two paths.
fs::path resolved(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  return (error ? absolute.parent_path() : folder) / absolute.filename();
}

// Whether two paths name one file: the same resolved path, or one existing file (hard links).
bool same_file(const std::string& a, const std::string& b) {
  if (resolved(a) == resolved(b)) return true;
  struct stat first {
  }, second{};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void check_writable_file(const std::string& path) {
  const std::string shown = in_quotes(path);
  if (path.empty() || path.back() == '/')
    throw WriteError("Cannot write " + shown + ": it names a folder, not a file");
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    const std::string kind = kind_text(status.st_mode);
    if (!kind.empty()) throw WriteError("Cannot write " + shown + ": " + kind);
  } else if (errno != ENOENT) {
    fail("Cannot write " + shown, errno);
  }
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT)
      throw WriteError("Cannot write " + shown + ": the folder " + in_quotes(folder) +
                       " does not exist");
    fail("Cannot write " + shown, errno);
  }
  if (!S_ISDIR(status.st_mode))
    throw WriteError("Cannot write " + shown + ": " + in_quotes(folder) + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw WriteError("Cannot write " + shown + ": the folder " + in_quotes(folder) +
                     " cannot be written (" + reason_text(errno) + ")");
}

void check_side_outputs(const std::vector<std::string>& paths, const std::string& folder) {
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::string& path = paths[k];
    check_writable_file(path);
    for (const std::string_view name : published_names)
      if (same_file(path, folder + "/" + std::string(name)))
        throw WriteError("Cannot write " + in_quotes(path) + ": it is the output folder's " +
                         std::string(name));
    for (std::size_t other = 0; other < k; ++other)
      if (same_file(path, paths[other]))
        throw WriteError("Cannot write " + in_quotes(path) + ": it is the same file as " +
                         in_quotes(paths[other]) + ", another output of the run");
  }
}

void write_file_atomically(const std::string& path, std::string_view text) {
  check_writable_file(path);
  StagedSideFile(SideFile{path, [text] { return std::string(text); }}).commit();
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
