#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace bursary {

/// Every name a published result set may hold: the three result files and the run record. A
/// publication writes nothing else into the output folder, and the recovery of a killed run
/// touches nothing else in it.
inline constexpr std::array<std::string_view, 4> published_names = {
    "remainder.csv", "result.csv", "eligibilities.csv", "run.json"};

/// Whether name is one of published_names.
bool is_published_name(std::string_view name);

/// Thrown when a run that waits for a held output folder is cancelled while it waits.
class WaitCancelled : public BursaryError {
 public:
  WaitCancelled() : BursaryError("Cancelled while waiting for the output folder") {}
  const char* kind() const noexcept override { return "WaitCancelled"; }
};

/// How opening an output folder behaves while another run holds it.
struct FolderWait {
  /// Whether to wait (else WriteError at once).
  bool wait = true;
  /// Called once, when the folder is found held and the wait begins; may be empty.
  std::function<void()> waiting;
  /// Polled a few times a second while waiting; true ends the wait with WaitCancelled.
  std::function<bool()> cancelled;
};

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

/// One file of a result set: its name in the output folder (one of published_names) and how to
/// write it into a folder.
struct ResultFile {
  std::string name;
  std::function<void(const std::string& folder)> write;
};

/// A file written with a result set but outside its folder (a report, an explanation file): its
/// path and its whole text, asked for once the result files are staged.
struct SideFile {
  std::string path;
  std::function<std::string()> text;
};

/// The output folder of one run, held under an exclusive lock on the folder itself (flock on its
/// own descriptor, so nothing is added to it) for as long as the object lives.
class OutputFolder {
 public:
  /// Opens the folder and checks that this process may write into it (a probe file is made and
  /// removed), then locks it: waits while another run holds it, or with wait false throws
  /// WriteError at once. Then finishes or undoes a publication that a killed run left behind
  /// (rolled forward when all its new files were staged, otherwise back) and removes every
  /// staging folder it finds. A staging folder is trusted in nothing: one whose journal or
  /// entries name anything but the published names and its own files, or are not plain files,
  /// stops the recovery before anything is changed. Throws WriteError when the folder cannot be
  /// opened or written, or a staging folder cannot be recovered.
  explicit OutputFolder(std::string path, bool wait = true, PublicationGate* gate = nullptr);
  /// The same, waiting as `wait` says; throws WaitCancelled when the wait is cancelled.
  OutputFolder(std::string path, const FolderWait& wait, PublicationGate* gate);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const noexcept { return path_; }

  /// Writes every file into a new staging folder inside the output folder, then replaces the
  /// earlier files of those names as one set: a failure at any step (or a stop request before
  /// the first file is replaced) leaves the earlier set and throws (WriteError or whatever a
  /// writer threw). A replaced file's mode (and owner, where the process may set it) passes to
  /// its successor; a file without predecessor keeps the mode it was created with. Each side file
  /// is written beside its path and made durable while the result files are staged, and renamed
  /// over its path just before them, so that a side file that fails leaves the earlier set.
  void publish(const std::vector<ResultFile>& files, const std::vector<SideFile>& side = {});

 private:
  std::string path_;
  int fd_ = -1;
  PublicationGate* gate_;
};

/// Creates the folder at path and every missing folder above it; returns the folders it created,
/// outermost first. Throws WriteError ("Cannot create <what> ...", having removed what it
/// created) when one cannot be made.
std::vector<std::string> make_folders(const std::string& path,
                                      const std::string& what = "the output folder");

/// Removes the given folders, innermost first, each only when it is empty; never throws.
void remove_folders(const std::vector<std::string>& made);

/// Checks, before a run, that a file can later be written at path: its folder exists and can be
/// written, and path is absent or a regular file (never a folder, device, FIFO, socket or
/// symbolic link). Throws WriteError naming path and the reason.
void check_writable_file(const std::string& path);

/// Checks, before a run, every side output (a report, an explanation file, a programme file):
/// each passes check_writable_file, none is one of the published names in `folder` (the output
/// folder), and no two name the same file. Throws WriteError naming the path and the reason.
void check_side_outputs(const std::vector<std::string>& paths, const std::string& folder);

/// Replaces the file at path with text as a whole (a temporary file beside it, made durable, then
/// renamed over it); a replaced file keeps its mode. Refuses a path that names anything but a
/// regular file. Throws WriteError naming path and the reason.
void write_file_atomically(const std::string& path, std::string_view text);

/// Whether path names the folder `folder` itself or something inside it (after resolving both).
bool is_inside(const std::string& path, const std::string& folder);

}  // namespace bursary
