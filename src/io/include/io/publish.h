#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bursary {

/// Shared between the publication of a run and a thread that may stop the run (the command-line
/// program's signal watcher). A publication holds `mutex` from the moment it starts to change the
/// output folder until the folder holds one whole set again, so whoever takes the mutex finds a
/// whole set; the output folder's recovery of a killed run's journal holds it too.
struct PublicationGate {
  std::mutex mutex;
  /// Set by the stopping thread; a publication that has not yet reached its commit point undoes
  /// its staging and throws WriteError instead of replacing any file.
  std::atomic<bool> stop_requested{false};
  /// Under `mutex`: a publication replaced the files.
  bool published = false;
};

/// One file of a result set: its name in the output folder and how to write it into a folder.
struct ResultFile {
  std::string name;
  std::function<void(const std::string& folder)> write;
};

/// The number of steps a publication of `files` result files goes through (the test hook of a
/// test build can end the process right after any one of them).
constexpr int publication_step_count(std::size_t files) { return 5 + 3 * static_cast<int>(files); }

/// The output folder of one run, held under an exclusive lock on the folder itself (flock on its
/// own descriptor, so nothing is added to it) for as long as the object lives.
class OutputFolder {
 public:
  /// Opens and locks the folder: waits while another run holds it, or with wait false throws
  /// WriteError at once. Then finishes or undoes a publication that a killed run left behind
  /// (rolled forward when all its new files were staged, otherwise back) and removes every
  /// staging folder it finds. Throws WriteError when the folder cannot be opened or a journal
  /// cannot be completed.
  explicit OutputFolder(std::string path, bool wait = true, PublicationGate* gate = nullptr);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const noexcept { return path_; }

  /// Writes every file into a new staging folder inside the output folder, then replaces the
  /// earlier files of those names as one set: a failure at any step (or a stop request before
  /// the first file is replaced) leaves the earlier set and throws (WriteError or whatever a
  /// writer threw). A replaced file's mode (and owner, where the process may set it) passes to
  /// its successor; a file without predecessor keeps the mode it was created with.
  void publish(const std::vector<ResultFile>& files);

 private:
  std::string path_;
  int fd_ = -1;
  PublicationGate* gate_;
};

/// Creates the folder at path and every missing folder above it; returns the folders it created,
/// outermost first. Throws WriteError (having removed what it created) when one cannot be made.
std::vector<std::string> make_folders(const std::string& path);

/// Removes the given folders, innermost first, each only when it is empty; never throws.
void remove_folders(const std::vector<std::string>& made);

/// Checks, before a run, that a file can later be written at path: its folder exists and can be
/// written, and path is not a folder. Throws WriteError naming path and the reason.
void check_writable_file(const std::string& path);

/// Replaces the file at path with text as a whole (a temporary file beside it, renamed over it);
/// a replaced file keeps its mode. Throws WriteError naming path and the reason.
void write_file_atomically(const std::string& path, std::string_view text);

/// Whether path names the folder `folder` itself or something inside it (after resolving both).
bool is_inside(const std::string& path, const std::string& folder);

}  // namespace bursary
