// The output folder's lock and journalled publication, killed or failing after every step.
// Built with BURSARY_TEST_HOOKS, so the publication reads its test settings from the environment.

#include "io/publish.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/files.h"

namespace bursary {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The order matters: writers_of builds its writers in this order, so files[2] in the tests below
// is the writer of eligibilities.csv. The list also decides which entries files_in treats as
// results and which it reports as others.
const std::vector<std::string> names = {"remainder.csv", "result.csv", "eligibilities.csv"};
// The step after which the journal says that every new file is staged.
constexpr int commit_step = 6;

using FileSet = std::map<std::string, std::string>;  // name -> content

// Each text carries both the tag and the file's name, as in "old result.csv\n". Comparing two
// whole maps therefore exposes a folder that mixes two sets as well as a text that landed under
// the wrong name.
FileSet set_named(const std::string& tag) {
  FileSet set;
  for (const std::string& name : names) set[name] = tag + " " + name + "\n";
  return set;
}

using test::read_file;

void write_text(const fs::path& path, const std::string& text) { test::write_file(path, text); }

// The result files found in the folder, and every other entry's name.
FileSet files_in(const fs::path& folder, std::vector<std::string>* others = nullptr) {
  // Takes one flat look at the folder. An absent result file simply has no key, so comparing with
  // an expected map also checks that nothing is lacking.
  FileSet found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // A leftover staging folder is not in the list and so ends up in others, which is how the
    // tests notice it. Names arrive in directory order, which is unspecified.
    if (std::find(names.begin(), names.end(), name) != names.end())
      found[name] = read_file(entry.path());
    else if (others != nullptr)
      others->push_back(name);
  }
  return found;
}

// Builds one writer per name. The publication picks the folder and passes it when it calls the
// writer, so these lambdas can write to a staging place as easily as to the final one.
std::vector<ResultFile> writers_of(const FileSet& set) {
  std::vector<ResultFile> files;
  for (const std::string& name : names) {
    // The text is copied out of the set and captured by value, because the writer runs later, when
    // this loop variable is gone and the set may be too. A set that lacks one of the names makes
    // at() throw.
    const std::string text = set.at(name);
    files.push_back(
        {name, [name, text](const std::string& folder) { write_text(folder + "/" + name, text); }});
  }
  return files;
}

// Follows links and keeps the permission, set-id and sticky bits while dropping the file type, so
// a regular file of mode 0600 gives 0600 and not 0100600. A failed stat is recorded as a test
// failure and gives 0 from the zeroed struct.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// The mask can be read only by setting it, so it is zero for a moment and then put back. The mask
// belongs to the whole process: another thread creating a file in between would get wider
// permissions.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives each test an empty folder of its own and an environment without the step settings.
// Environment variables belong to the process and are inherited by forked children, so one left
// set would make a later publication fail or exit.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running side by side, and tests within
    // one program, out of each other's folders.
    folder_ = fs::temp_directory_path() /
              ("publish_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder may remain from an earlier process that had the same id and was killed before its
    // TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::unsetenv("BURSARY_TEST_EXIT_AFTER_STEP");
    ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
  }
  void TearDown() override {
    ::unsetenv("BURSARY_TEST_EXIT_AFTER_STEP");
    ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
    fs::remove_all(folder_);
  }
  // Sets the mode explicitly after writing, so the process's umask has no influence on what the
  // earlier files look like.
  void put(const FileSet& set, mode_t mode) {
    for (const auto& [name, text] : set) {
      write_text(folder_ / name, text);
      fs::permissions(folder_ / name, static_cast<fs::perms>(mode));
    }
  }
  void publish(const FileSet& set) {
    // The folder object lives for one publication and is destroyed on return as well as when
    // publish throws. The next call in the same test can then open the folder again without
    // meeting its own lock.
    OutputFolder folder(folder_.string());
    folder.publish(writers_of(set));
  }
  // How many steps a publication of the three files goes through, found by injecting a failure
  // after step 1, 2, ... until one publication never reaches it.
  int publication_steps() {
    // Starts at 1 and stops at the first step that is not reached. If steps 1 to 13 each throw and
    // 14 does not, the result is 13. The bound keeps a publication that fails for some other
    // reason from looping forever.
    for (int step = 1; step < 1000; ++step) {
      ::setenv("BURSARY_TEST_FAIL_AFTER_STEP", std::to_string(step).c_str(), 1);
      // Only a WriteError counts as the injected failure. Another exception leaves the function
      // and fails the test, and TearDown then clears the variable.
      try {
        publish(set_named("count"));
        ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
        // This successful publication leaves the "count" set in the folder, so callers must remove
        // the files before they set up their own starting state.
        return step - 1;
      } catch (const WriteError&) {
      }
    }
    ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
    // The 0 returned after this makes the callers' ASSERT_GT stop them, instead of letting their
    // loops run no steps and pass.
    ADD_FAILURE() << "every step failed";
    return 0;
  }
  fs::path folder_;
};

TEST_F(PublishTest, NewFilesGetTheModeOfAnOrdinaryFile) {
  publish(set_named("new"));
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("new"));
  EXPECT_THAT(others, ::testing::IsEmpty());
  for (const std::string& name : names) {
    // This is the mode a plain creation would give: with a umask of 022, 0666 becomes 0644. A
    // staging file's private mode must not show through in the published file.
    EXPECT_EQ(mode_of(folder_ / name), 0666 & ~current_umask());
  }
}

TEST_F(PublishTest, ReplacedFilesKeepTheirModeAndOwner) {
  // 0600 differs from what the usual umask gives a new file, so a replacement that merely took the
  // default mode would be noticed.
  put(set_named("old"), 0600);
  const bool privileged = ::geteuid() == 0;
  // Giving a file to another user needs privilege, so ownership is checked only when the tests run
  // as root. The mode is checked either way.
  if (privileged) {
    ASSERT_EQ(::chown((folder_ / "result.csv").c_str(), 4321, 4321), 0);
  }
  publish(set_named("new"));
  EXPECT_EQ(files_in(folder_), set_named("new"));
  for (const std::string& name : names) {
    EXPECT_EQ(mode_of(folder_ / name), 0600) << name;
  }
  if (privileged) {
    struct stat status {};
    ASSERT_EQ(::stat((folder_ / "result.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4321u);
  }
}

TEST_F(PublishTest, AWriterThatFailsLeavesTheEarlierSet) {
  put(set_named("old"), 0644);
  std::vector<ResultFile> files = writers_of(set_named("new"));
  // The last writer is the one that fails, so the other two have valid content to offer and the
  // set is still incomplete.
  files[2].write = [](const std::string&) { throw WriteError("disk full"); };
  OutputFolder folder(folder_.string());
  EXPECT_THROW(folder.publish(files), WriteError);
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("old"));
  EXPECT_THAT(others, ::testing::IsEmpty());
}

TEST_F(PublishTest, AFolderInThePlaceOfAResultFileIsRefusedBeforeAnythingChanges) {
  put(set_named("old"), 0644);
  // The file must go first, since a folder cannot be created where a file stands.
  fs::remove(folder_ / "result.csv");
  fs::create_directory(folder_ / "result.csv");
  OutputFolder folder(folder_.string());
  try {
    folder.publish(writers_of(set_named("new")));
    FAIL() << "no failure";
  } catch (const WriteError& error) {
    EXPECT_THAT(error.what(), HasSubstr("result.csv\": it is a folder"));
  }
  // Only this file is read back: files_in would try to read result.csv as a file, and it is a
  // folder here. remainder.csv comes before result.csv in the list, so replacing files one by one
  // before checking them all would have changed it.
  EXPECT_EQ(read_file(folder_ / "remainder.csv"), set_named("old")["remainder.csv"]);
}

// A failure after any step leaves exactly the earlier set (or, once the staging folder is being
// removed, exactly the new one), and never a staging folder.
TEST_F(PublishTest, AFailureAfterEveryStepLeavesOneWholeSet) {
  const int steps = publication_steps();
  // Without steps beyond the commit step the loops would exercise only the easy half, so a shorter
  // publication stops the test here.
  ASSERT_GT(steps, commit_step);
  for (const bool had_old : {true, false}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + (had_old ? ", earlier set" : ", empty folder"));
      // Clears what the previous round, or the step count, left behind. Removing a file that does
      // not exist is no error, which the rounds without an earlier set rely on.
      for (const std::string& name : names) fs::remove(folder_ / name);
      if (had_old) put(set_named("old"), 0640);
      ::setenv("BURSARY_TEST_FAIL_AFTER_STEP", std::to_string(step).c_str(), 1);
      // The failure is reported even at the late steps, where the new set is already in place. A
      // caller therefore cannot conclude from a WriteError that the old files are still there.
      EXPECT_THROW(publish(set_named("new")), WriteError);
      ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
      std::vector<std::string> others;
      const FileSet found = files_in(folder_, &others);
      // With three files this is step > 12. Steps 6 to 12 still give the earlier set here,
      // although the journal is already written: a process that is alive undoes its work, whereas
      // after a kill the next run completes it.
      const bool done = step > 3 * static_cast<int>(names.size()) + 3;  // all files moved
      // An undone publication into an empty folder must leave it empty, so new files without a
      // predecessor have to be deleted and not just left unreplaced.
      EXPECT_EQ(found, done ? set_named("new") : had_old ? set_named("old") : FileSet{});
      EXPECT_THAT(others, ::testing::IsEmpty());
    }
  }
}

// Ends a publication in a child process right after a step, as a kill would.
int publish_and_die_after(const fs::path& folder, const FileSet& set, int step) {
  // The exit setting is made in the child, so the parent's environment stays clean for the next
  // run that opens the folder.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("BURSARY_TEST_EXIT_AFTER_STEP", std::to_string(step).c_str(), 1);
    try {
      OutputFolder output(folder.string());
      output.publish(writers_of(set));
    } catch (...) {
      // _Exit runs no destructors, no exit handlers and no flush of the output buffers copied by
      // the fork, and it keeps the child from carrying on with the parent's tests. The code 2
      // marks an exception.
      std::_Exit(2);
    }
    // Reached when the publication completed without being ended at the step. The caller expects
    // 86, so both this 0 and the 2 above fail its assertion.
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that was ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Killed after every step: once the next run has opened the folder, it holds exactly the earlier
// set or exactly the new one (the new one once the journal was written), and no staging folder.
TEST_F(PublishTest, AKillAfterEveryStepIsFinishedOrUndoneByTheNextRun) {
  const int steps = publication_steps();
  ASSERT_GT(steps, commit_step);
  int runs = 0;
  for (const bool had_old : {true, false}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + (had_old ? ", earlier set" : ", empty folder"));
      for (const std::string& name : names) fs::remove(folder_ / name);
      if (had_old) put(set_named("old"), 0640);
      // An assertion, because without a publication that ended at this very step the checks below
      // would say nothing about recovery.
      ASSERT_EQ(publish_and_die_after(folder_, set_named("new"), step), 86);
      ++runs;
      { const OutputFolder next(folder_.string()); }
      std::vector<std::string> others;
      const FileSet found = files_in(folder_, &others);
      // The commit step is the boundary. Killed after step 5, the earlier set comes back, or
      // nothing if there was none; killed after step 6, the new set must be complete, whether or
      // not a file had been moved yet.
      const FileSet expected = step >= commit_step ? set_named("new")
                               : had_old           ? set_named("old")
                                                   : FileSet{};
      EXPECT_EQ(found, expected);
      EXPECT_THAT(others, ::testing::IsEmpty());
      // A rolled-forward file must still take over the mode of the file it replaces, though a
      // different process finishes the work. Without an earlier set there is no mode to keep.
      if (had_old && step >= commit_step) {
        for (const std::string& name : names) {
          EXPECT_EQ(mode_of(folder_ / name), 0640) << name;
        }
      }
    }
  }
  // Both passes must have gone through every step. An early end of a loop would otherwise go
  // unnoticed.
  EXPECT_EQ(runs, 2 * steps);
}

// A run killed while undoing a failure: the next run finishes the undoing.
TEST_F(PublishTest, AnInterruptedRollbackIsFinishedByTheNextRun) {
  put(set_named("new"), 0644);  // remainder.csv and result.csv replaced, eligibilities not
  // The name has the form that recovery recognises as a staging folder, so opening the output
  // folder below picks it up.
  const fs::path staging = folder_ / ".bursary-abc123";
  fs::create_directory(staging);
  // The first line is the direction to take. Each further line is a flag and a name: 1 for a file
  // that had a predecessor, 0 for one that had none and must be deleted when undoing.
  write_text(staging / "journal", "rollback\n1 remainder.csv\n0 result.csv\n1 eligibilities.csv\n");
  // A backup exists for remainder.csv alone, so that is the one file to move back.
  write_text(staging / "remainder.csv.old", set_named("old")["remainder.csv"]);
  // The new eligibilities.csv is still staged and has no backup, which means it was not moved yet.
  // The file in the output folder is then already the old one and must stay, in spite of its flag
  // 1.
  write_text(staging / "eligibilities.csv", set_named("new")["eligibilities.csv"]);
  write_text(folder_ / "eligibilities.csv", set_named("old")["eligibilities.csv"]);
  { const OutputFolder next(folder_.string()); }
  std::vector<std::string> others;
  FileSet expected = set_named("old");
  expected.erase("result.csv");  // it had no predecessor
  EXPECT_EQ(files_in(folder_, &others), expected);
  EXPECT_THAT(others, ::testing::IsEmpty());
}

TEST_F(PublishTest, StagingFoldersWithoutJournalAreRemovedAndOtherEntriesKept) {
  put(set_named("old"), 0644);
  fs::create_directory(folder_ / ".bursary-123456789");
  // Holds a result file's name but no journal, so nothing says the set was complete. The
  // half-written text must go with the folder and not replace the old result.csv.
  write_text(folder_ / ".bursary-123456789" / "result.csv", "half written");
  fs::create_directory(folder_ / ".bursary-Mine");  // not a name of ours
  write_text(folder_ / "notes.txt", "kept");
  { const OutputFolder next(folder_.string()); }
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("old"));
  EXPECT_THAT(others, ::testing::UnorderedElementsAre(".bursary-Mine", "notes.txt"));
}

// A staging name that is taken (here by a file of the user's) is retried with another.
TEST_F(PublishTest, AStagingNameThatExistsIsRetriedWithAnother) {
  write_text(folder_ / ".bursary-taken", "the user's own");
  // A child process again, because the staging-name setting is not among those the fixture clears,
  // and in this process it would reach later tests.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("BURSARY_TEST_STAGING_NAME", "taken", 1);
    try {
      OutputFolder output(folder_.string());
      output.publish(writers_of(set_named("new")));
    } catch (...) {
      std::_Exit(2);
    }
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("new"));
  // The user's file is the only other entry: the staging folder made under the second name is
  // gone, and the taken name was not cleaned up as if it were a leftover.
  EXPECT_THAT(others, ::testing::ElementsAre(".bursary-taken"));
  EXPECT_EQ(read_file(folder_ / ".bursary-taken"), "the user's own");
}

TEST_F(PublishTest, ASecondRunWaitsForTheLockOrFailsAtOnceWithoutWaiting) {
  // A flock belongs to the open file description, not to the process. This separate descriptor
  // therefore conflicts with the one OutputFolder opens, and the test can play the other run
  // without a fork.
  const int held = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  try {
    // With waiting allowed this line would block forever, since the lock is released by the same
    // thread further down.
    OutputFolder busy(folder_.string(), /*wait=*/false);
    FAIL() << "no failure";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The output folder \"" + folder_.string() +
                  "\" is in use by another run; try again when it has finished");
  }
  ::close(held);
  // Closing the descriptor released the lock, so the same call now succeeds. It also shows that
  // the refused attempt left no lock of its own.
  EXPECT_NO_THROW(OutputFolder(folder_.string(), /*wait=*/false));
}

TEST_F(PublishTest, AStopRequestBeforeTheCommitPointLeavesTheEarlierSet) {
  put(set_named("old"), 0644);
  // Declared before the folder, which is given a pointer to it, so that it is destroyed after the
  // folder.
  PublicationGate gate;
  OutputFolder folder(folder_.string(), true, &gate);
  std::vector<ResultFile> files = writers_of(set_named("new"));
  // A copy of the original writer, because the next statement overwrites the element it came from.
  const auto write_last = files[2].write;
  files[2].write = [&](const std::string& where) {
    // The file is written in full before the stop is requested. The publication then has a
    // complete set and can fail only because it looks at the gate.
    write_last(where);
    gate.stop_requested = true;  // as a signal arriving while the files are written
  };
  EXPECT_THROW(folder.publish(files), WriteError);
  // The flag tells the caller that the results did not go out, so it must stay false when the
  // publication is refused.
  EXPECT_FALSE(gate.published);
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("old"));
  EXPECT_THAT(others, ::testing::IsEmpty());
}

// Two processes publishing different sets into one folder again and again: each publication
// completes, and the folder always ends with one whole set.
TEST_F(PublishTest, TwoRunsAtOnceLeaveOneWholeSet) {
  constexpr int rounds = 25;
  std::vector<pid_t> children;
  for (const std::string tag : {"first", "second"}) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        for (int round = 0; round < rounds; ++round) {
          // Opened anew in each round, so the lock is given up between rounds and the two
          // processes can alternate. It waits by default, so meeting the other run is no error.
          OutputFolder output(folder_.string());
          output.publish(writers_of(set_named(tag + std::to_string(round))));
        }
      } catch (...) {
        std::_Exit(2);
      }
      std::_Exit(0);
    }
    children.push_back(child);
  }
  // Both children are collected before the folder is read, since a publication still under way
  // would show a staging folder or a mixed set.
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> others;
  const FileSet found = files_in(folder_, &others);
  // Scheduling decides who comes last, but the last publication of all is the final round of one
  // of the two, so the folder holds either "first24" or "second24" throughout.
  EXPECT_TRUE(found == set_named("first" + std::to_string(rounds - 1)) ||
              found == set_named("second" + std::to_string(rounds - 1)));
  EXPECT_THAT(others, ::testing::IsEmpty());
}

// ---- Recovery of a staging folder that anyone who may write the folder could have crafted ------

// Every entry under root, by relative path: a file's content (its size when large), a folder, a
// link's target, a FIFO.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The iterator does not descend into linked folders by default, so a link appears as one entry
  // and what it points to is listed only where it really stands.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, root).string();
    // Looks at the entry itself and not at a link's target; with a plain status call a link to a
    // file would be recorded as that file. FIFOs are only labelled, because opening one to read it
    // could block.
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status))
      tree[name] = "link " + fs::read_symlink(path).string();
    else if (fs::is_directory(status))
      tree[name] = "folder";
    else if (fs::is_regular_file(status))
      tree[name] = fs::file_size(path) > (1 << 20) ? "large file" : "file " + read_file(path);
    else
      tree[name] = "special";
  }
  // Two snapshots are equal when names, kinds, link targets and contents agree. Files above 1 MiB
  // are compared by label only, so a change inside one would not show.
  return tree;
}

// What a crafted staging folder ".bursary-abc123" holds besides its journal.
struct Crafted {
  const char* label;
  const char* journal;  // its text; null for none
  // Sets up anything else, given the folder around the output folder and the staging folder.
  void (*extra)(const fs::path& around, const fs::path& staging);
  bool refused;  // recovery stops; otherwise it completes
};

// Stands in for a row without extra setup, so the test can call extra without checking for null.
void nothing(const fs::path&, const fs::path&) {}

// Each row becomes one test. The labels serve as test names, so they must be unique and made of
// letters, digits and underscores, and the test compares one of them to choose the expected
// result.
const Crafted crafted[] = {
    {"rollback_outside", "rollback\n0 ../victim.txt\n", nothing, true},
    {"staged_outside", "staged\n1 ../victim.txt\n",
     [](const fs::path& around, const fs::path& staging) {
       write_text(staging / "evil", "attacker's");
       (void)around;
     },
     true},
    {"absolute", "staged\n1 /abs/conf\n", nothing, true},
    {"through_a_link", "rollback\n0 link/secret.txt\n", nothing, true},
    {"the_users_notes", "rollback\n0 notes.txt\n", nothing, true},
    {"a_folder_out", "staged\n1 ../sub\n", nothing, true},
    {"a_subfolder", "rollback\n0 subdir\n", nothing, true},
    {"a_result_name_that_is_a_folder", "rollback\n0 result.csv\n",
     [](const fs::path& around, const fs::path&) {
       // The test has already written result.csv as a file, so it must be removed before a folder
       // can take its name.
       fs::remove(around / "out" / "result.csv");
       fs::create_directory(around / "out" / "result.csv");
     },
     true},
    {"named_twice", "rollback\n0 result.csv\n0 result.csv\n", nothing, true},
    {"damaged", "rollback\n2 result.csv\n", nothing, true},
    {"journal_a_fifo", nullptr,
     [](const fs::path&, const fs::path& staging) {
       // Opening a FIFO for reading blocks until someone writes, so a recovery that simply opened
       // the journal would hang until its alarm.
       ASSERT_EQ(::mkfifo((staging / "journal").c_str(), 0600), 0);
     },
     true},
    {"journal_a_link_to_dev_zero", nullptr,
     [](const fs::path&, const fs::path& staging) {
       // This device never reaches an end, so reading the journal to its end through the link
       // would not finish.
       fs::create_symlink("/dev/zero", staging / "journal");
     },
     true},
    {"journal_a_link_outside", nullptr,
     [](const fs::path& around, const fs::path& staging) {
       // The text is a well-formed journal, so the refusal has to come from the journal being a
       // link and not from its content.
       write_text(around / "journal.txt", "staged\n0 result.csv\n");
       fs::create_symlink(around / "journal.txt", staging / "journal");
     },
     true},
    {"journal_of_300_mb", nullptr,
     [](const fs::path&, const fs::path& staging) {
       write_text(staging / "journal", "rollback\n");
       fs::resize_file(staging / "journal", 300u << 20);  // sparse: made at once
     },
     true},
    {"staged_file_a_link_outside", "staged\n1 result.csv\n",
     [](const fs::path& around, const fs::path& staging) {
       // The journal itself is acceptable here. Moving the staged entry into place would publish a
       // link to a file outside the output folder.
       fs::create_symlink(around / "victim.txt", staging / "result.csv");
     },
     true},
    {"backup_a_folder", "rollback\n1 result.csv\n",
     [](const fs::path&, const fs::path& staging) {
       fs::create_directory(staging / "result.csv.old");
     },
     true},
    {"an_entry_no_run_makes", nullptr,
     [](const fs::path&, const fs::path& staging) { write_text(staging / "payload", "x"); }, true},
    // What killed runs of ours leave.
    {"staged_rolled_forward", "staged\n1 remainder.csv\n1 result.csv\n0 run.json\n",
     [](const fs::path& around, const fs::path& staging) {
       write_text(staging / "remainder.csv", "new remainder.csv\n");
       write_text(staging / "result.csv", "new result.csv\n");
       write_text(staging / "run.json", "{}\n");
       // A hard link makes the backup and the current result.csv the same file: the state after
       // the backup was made and before the new file replaced the old one.
       fs::create_hard_link(around / "out" / "result.csv", staging / "result.csv.old");
     },
     false},
    {"rollback_restored", "rollback\n1 result.csv\n0 remainder.csv\n",
     [](const fs::path& around, const fs::path& staging) {
       // The state after the replacement: the old file is the backup and the new text stands under
       // its name. remainder.csv has the flag 0 and no backup, so undoing must delete it.
       fs::rename(around / "out" / "result.csv", staging / "result.csv.old");
       write_text(around / "out" / "result.csv", "new result.csv\n");
       write_text(around / "out" / "remainder.csv", "new remainder.csv\n");
     },
     false},
    {"no_journal_half_written", nullptr,
     [](const fs::path&, const fs::path& staging) {
       // Neither name is "journal", so the commit never happened, even though journal.new already
       // says "staged". Everything here is to be discarded.
       write_text(staging / ".result.csv.tmp-123-0", "half");
       write_text(staging / "journal.new", "staged\n");
     },
     false},
};

class CraftedStagingTest : public ::testing::TestWithParam<Crafted> {};

// Builds a folder tree with things worth protecting in and around the output folder, photographs
// it with tree_of, lets a child process open the output folder, and compares the tree afterwards.
TEST_P(CraftedStagingTest, RecoveryTouchesNothingButTheResultFilesAndTheirBackups) {
  const Crafted& c = GetParam();
  const test::TempFolder around("crafted");
  const fs::path out = around / "out";
  fs::create_directories(out / "subdir");
  fs::create_directories(around / "sub");
  fs::create_directories(around / "elsewhere");
  write_text(around / "victim.txt", "victim");
  write_text(around / "elsewhere" / "secret.txt", "secret");
  fs::create_directory_symlink(around / "elsewhere", out / "link");
  write_text(out / "notes.txt", "the user's notes");
  write_text(out / "result.csv", "old result.csv\n");
  const fs::path staging = out / ".bursary-abc123";
  fs::create_directory(staging);
  if (c.journal != nullptr) write_text(staging / "journal", c.journal);
  // Called last, since some rows replace or move files made above; the snapshot has to come after
  // it.
  c.extra(around.path(), staging);
  const auto before = tree_of(around.path());

  // In a child, so that a recovery that hangs fails the test instead of holding it.
  int pipe_ends[2];
  // The child's exception text has to reach this process, and an exit code cannot carry it.
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    std::string outcome = "recovered";
    try {
      const OutputFolder next(out.string(), /*wait=*/false);
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    (void)!::write(pipe_ends[1], outcome.data(), outcome.size());
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  std::string outcome;
  char buffer[4096];
  // Reads until the end of the pipe, which comes only when every write end is closed. That is why
  // the parent closes its own copy first; with it open, this loop would wait forever.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    outcome.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A recovery that hangs is ended by the alarm's signal, so the child has no regular exit.
  ASSERT_TRUE(WIFEXITED(status)) << "the recovery did not end";

  auto after = tree_of(around.path());
  if (c.refused) {
    EXPECT_THAT(outcome, ::testing::StartsWith("Cannot recover the interrupted run in \"" +
                                               staging.string() + "\": "));
    EXPECT_THAT(outcome, ::testing::EndsWith(
                             "; nothing was changed. Check that folder and remove it, then run "
                             "again"));
    // The message must stay short whatever the journal holds, even one of 300 MB.
    EXPECT_LT(outcome.size(), 400u);
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_EQ(outcome, "recovered");
  // Only the published names in the output folder and the staging folder may change.
  auto outside = [&](std::map<std::string, std::string> tree) {
    // Drops entries that stand directly in the output folder under a published name, or as the
    // staging folder. Something like out/subdir/result.csv has another parent and stays in the
    // comparison.
    std::erase_if(tree, [](const auto& entry) {
      const fs::path name(entry.first);
      return name.parent_path() == "out" &&
             (is_published_name(name.filename().string()) || name.filename() == ".bursary-abc123");
    });
    // The staging folder's contents have that folder as their parent, so the condition above does
    // not catch them.
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("out/.bursary-"); });
    return tree;
  };
  EXPECT_EQ(outside(after), outside(before));
  EXPECT_FALSE(fs::exists(staging));
  // This row alone is rolled forward. In the other two the old result.csv must be back, and
  // remainder.csv must be absent because it had no predecessor or was never published.
  if (std::string(c.label) == "staged_rolled_forward") {
    EXPECT_EQ(read_file(out / "result.csv"), "new result.csv\n");
    EXPECT_EQ(read_file(out / "run.json"), "{}\n");
  } else {
    EXPECT_EQ(read_file(out / "result.csv"), "old result.csv\n");
    EXPECT_FALSE(fs::exists(out / "remainder.csv"));
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, CraftedStagingTest, ::testing::ValuesIn(crafted),
                         [](const ::testing::TestParamInfo<Crafted>& param_info) {
                           return std::string(param_info.param.label);
                         });

// A link that looks like a staging folder is not one of ours: it is left alone, as is its target.
TEST(CraftedStaging, ALinkNamedLikeAStagingFolderIsLeftAlone) {
  const test::TempFolder around("crafted_link");
  fs::create_directories(around / "out");
  fs::create_directories(around / "elsewhere");
  // A valid journal, so following the link would give recovery something to act on.
  write_text(around / "elsewhere" / "journal", "rollback\n0 result.csv\n");
  fs::create_directory_symlink(around / "elsewhere", around / "out" / ".bursary-abc123");
  const auto before = tree_of(around.path());
  { const OutputFolder next((around / "out").string()); }
  EXPECT_EQ(tree_of(around.path()), before);
}

// A folder that this process may not write is refused before its lock is taken, so a user who
// may only read it cannot hold it against its owner. As root, the reader is another user.
TEST(OutputFolderProbe, AFolderThatCannotBeWrittenIsRefusedBeforeItIsLocked) {
  const test::TempFolder around("probe");
  fs::permissions(around.path(), static_cast<fs::perms>(0755));
  // Without root the child runs as the owner, so the owner's own write bit has to go. With root
  // the mode 0755 already keeps other users from writing.
  if (::geteuid() != 0) fs::permissions(around.path(), static_cast<fs::perms>(0555));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is changed, the process may no longer change its
    // group. The code 3 tells a failed switch from a failed check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
    std::string outcome = "opened";
    try {
      const OutputFolder folder(around.path().string(), /*wait=*/false);
    } catch (const WriteError& error) {
      outcome = error.what();
    }
    (void)!::write(pipe_ends[1], outcome.data(), outcome.size());
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  char buffer[1024];
  // One read is enough, because the message is short and is written in one piece. If the child
  // ended without writing, this returns 0 and the comparison fails on an empty text.
  const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Done before the assertion, so the owner can write again even if the test stops there, and so
  // the last check can open the folder.
  fs::permissions(around.path(), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
      "Cannot write into the output folder \"" + around.path().string() + "\": Permission denied");
  // Not held: the owner takes the lock at once.
  EXPECT_NO_THROW(OutputFolder(around.path().string(), /*wait=*/false));
}

TEST(MakeFolders, ReturnsEveryFolderItCreatedAndRemovesThemAgain) {
  const fs::path base = fs::temp_directory_path() / ("make_folders_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directory(base);
  // The trailing slash must not yield an extra entry. The folders come outermost first, so they
  // have to be removed in the opposite order.
  const std::vector<std::string> made = make_folders((base / "a/b/c/").string());
  EXPECT_THAT(made, ::testing::ElementsAre((base / "a").string(), (base / "a/b").string(),
                                           (base / "a/b/c").string()));
  // base stood there before, so it is not in the list and survives; the checks below still use it.
  remove_folders(made);
  EXPECT_FALSE(fs::exists(base / "a"));
  // A file cannot contain a folder, so creating "file/sub" has to fail.
  write_text(base / "file", "x");
  try {
    make_folders((base / "file/sub").string());
    FAIL() << "no failure";
  } catch (const WriteError& error) {
    EXPECT_THAT(error.what(), HasSubstr("Cannot create the output folder"));
  }
  fs::remove_all(base);
}

TEST(CheckWritableFile, NamesWhatStandsInTheWay) {
  const fs::path base = fs::temp_directory_path() / ("writable_" + std::to_string(::getpid()));
  fs::create_directories(base);
  // A file that does not exist yet is fine as long as its folder does.
  EXPECT_NO_THROW(check_writable_file((base / "report.json").string()));
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(base / "missing/report.json").string(),
       "Cannot write \"" + (base / "missing/report.json").string() + "\": the folder \"" +
           (base / "missing").string() + "\" does not exist"},
      {base.string(), "Cannot write \"" + base.string() + "\": it is a folder"},
  };
  for (const auto& c : cases) {
    try {
      check_writable_file(c.path);
      // Records the failure without leaving the loop, so the other row is still checked.
      ADD_FAILURE() << c.path;
    } catch (const WriteError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  fs::remove_all(base);
}

TEST(WriteFileAtomically, ReplacesAWholeFileAndKeepsItsMode) {
  const fs::path base = fs::temp_directory_path() / ("atomic_" + std::to_string(::getpid()));
  fs::create_directories(base);
  write_text(base / "report.json", "old");
  // A mode unlike the usual default, so a new file put in place without copying the old mode would
  // show.
  fs::permissions(base / "report.json", static_cast<fs::perms>(0600));
  write_file_atomically((base / "report.json").string(), "new text\n");
  EXPECT_EQ(read_file(base / "report.json"), "new text\n");
  EXPECT_EQ(mode_of(base / "report.json"), 0600);
  // Exactly one entry means that no temporary file was left beside the report.
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
  fs::remove_all(base);
}

TEST(IsInside, ComparesResolvedPaths) {
  // The second case needs ".." resolved and a trailing slash ignored. The third fails although
  // "/tmp/out" is a textual prefix of "/tmp/outside", so whole path components have to be
  // compared.
  EXPECT_TRUE(is_inside("/tmp/out/report.json", "/tmp/out"));
  EXPECT_TRUE(is_inside("/tmp/out/../out/x/report.json", "/tmp/out/"));
  EXPECT_FALSE(is_inside("/tmp/outside/report.json", "/tmp/out"));
  EXPECT_FALSE(is_inside("/tmp/report.json", "/tmp/out"));
}

}  // namespace
}  // namespace bursary
