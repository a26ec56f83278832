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

const std::vector<std::string> names = {"remainder.csv", "result.csv", "eligibilities.csv"};
constexpr int steps = publication_step_count(3);
// The step after which the journal says that every new file is staged.
constexpr int commit_step = 6;

using FileSet = std::map<std::string, std::string>;  // name -> content

FileSet set_named(const std::string& tag) {
  FileSet set;
  for (const std::string& name : names) set[name] = tag + " " + name + "\n";
  return set;
}

using test::read_file;

void write_text(const fs::path& path, const std::string& text) { test::write_file(path, text); }

// The result files found in the folder, and every other entry's name.
FileSet files_in(const fs::path& folder, std::vector<std::string>* others = nullptr) {
  FileSet found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end())
      found[name] = read_file(entry.path());
    else if (others != nullptr)
      others->push_back(name);
  }
  return found;
}

std::vector<ResultFile> writers_of(const FileSet& set) {
  std::vector<ResultFile> files;
  for (const std::string& name : names) {
    const std::string text = set.at(name);
    files.push_back(
        {name, [name, text](const std::string& folder) { write_text(folder + "/" + name, text); }});
  }
  return files;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("publish_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  void put(const FileSet& set, mode_t mode) {
    for (const auto& [name, text] : set) {
      write_text(folder_ / name, text);
      fs::permissions(folder_ / name, static_cast<fs::perms>(mode));
    }
  }
  void publish(const FileSet& set) {
    OutputFolder folder(folder_.string());
    folder.publish(writers_of(set));
  }
  fs::path folder_;
};

TEST_F(PublishTest, NewFilesGetTheModeOfAnOrdinaryFile) {
  publish(set_named("new"));
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("new"));
  EXPECT_THAT(others, ::testing::IsEmpty());
  for (const std::string& name : names) {
    EXPECT_EQ(mode_of(folder_ / name), 0666 & ~current_umask());
  }
}

TEST_F(PublishTest, ReplacedFilesKeepTheirModeAndOwner) {
  put(set_named("old"), 0600);
  const bool privileged = ::geteuid() == 0;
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
  files[2].write = [](const std::string&) { throw WriteError("disk full"); };
  OutputFolder folder(folder_.string());
  EXPECT_THROW(folder.publish(files), WriteError);
  std::vector<std::string> others;
  EXPECT_EQ(files_in(folder_, &others), set_named("old"));
  EXPECT_THAT(others, ::testing::IsEmpty());
}

TEST_F(PublishTest, AFolderInThePlaceOfAResultFileIsRefusedBeforeAnythingChanges) {
  put(set_named("old"), 0644);
  fs::remove(folder_ / "result.csv");
  fs::create_directory(folder_ / "result.csv");
  OutputFolder folder(folder_.string());
  try {
    folder.publish(writers_of(set_named("new")));
    FAIL() << "no failure";
  } catch (const WriteError& error) {
    EXPECT_THAT(error.what(), HasSubstr("result.csv\": it is a folder"));
  }
  EXPECT_EQ(read_file(folder_ / "remainder.csv"), set_named("old")["remainder.csv"]);
}

// A failure after any step leaves exactly the earlier set (or, once the staging folder is being
// removed, exactly the new one), and never a staging folder.
TEST_F(PublishTest, AFailureAfterEveryStepLeavesOneWholeSet) {
  for (const bool had_old : {true, false}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + (had_old ? ", earlier set" : ", empty folder"));
      for (const std::string& name : names) fs::remove(folder_ / name);
      if (had_old) put(set_named("old"), 0640);
      ::setenv("BURSARY_TEST_FAIL_AFTER_STEP", std::to_string(step).c_str(), 1);
      EXPECT_THROW(publish(set_named("new")), WriteError);
      ::unsetenv("BURSARY_TEST_FAIL_AFTER_STEP");
      std::vector<std::string> others;
      const FileSet found = files_in(folder_, &others);
      const bool done = step > 3 * static_cast<int>(names.size()) + 3;  // all files moved
      EXPECT_EQ(found, done ? set_named("new") : had_old ? set_named("old") : FileSet{});
      EXPECT_THAT(others, ::testing::IsEmpty());
    }
  }
}

// Ends a publication in a child process right after a step, as a kill would.
int publish_and_die_after(const fs::path& folder, const FileSet& set, int step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("BURSARY_TEST_EXIT_AFTER_STEP", std::to_string(step).c_str(), 1);
    try {
      OutputFolder output(folder.string());
      output.publish(writers_of(set));
    } catch (...) {
      std::_Exit(2);
    }
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Killed after every step: once the next run has opened the folder, it holds exactly the earlier
// set or exactly the new one (the new one once the journal was written), and no staging folder.
TEST_F(PublishTest, AKillAfterEveryStepIsFinishedOrUndoneByTheNextRun) {
  int runs = 0;
  for (const bool had_old : {true, false}) {
    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + (had_old ? ", earlier set" : ", empty folder"));
      for (const std::string& name : names) fs::remove(folder_ / name);
      if (had_old) put(set_named("old"), 0640);
      ASSERT_EQ(publish_and_die_after(folder_, set_named("new"), step), 86);
      ++runs;
      { const OutputFolder next(folder_.string()); }
      std::vector<std::string> others;
      const FileSet found = files_in(folder_, &others);
      const FileSet expected = step >= commit_step ? set_named("new")
                               : had_old           ? set_named("old")
                                                   : FileSet{};
      EXPECT_EQ(found, expected);
      EXPECT_THAT(others, ::testing::IsEmpty());
      if (had_old && step >= commit_step) {
        for (const std::string& name : names) {
          EXPECT_EQ(mode_of(folder_ / name), 0640) << name;
        }
      }
    }
  }
  EXPECT_EQ(runs, 2 * steps);
}

// A run killed while undoing a failure: the next run finishes the undoing.
TEST_F(PublishTest, AnInterruptedRollbackIsFinishedByTheNextRun) {
  put(set_named("new"), 0644);  // remainder.csv and result.csv replaced, eligibilities not
  const fs::path staging = folder_ / ".bursary-abc123";
  fs::create_directory(staging);
  write_text(staging / "journal", "rollback\n1 remainder.csv\n0 result.csv\n1 eligibilities.csv\n");
  write_text(staging / "remainder.csv.old", set_named("old")["remainder.csv"]);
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
  EXPECT_THAT(others, ::testing::ElementsAre(".bursary-taken"));
  EXPECT_EQ(read_file(folder_ / ".bursary-taken"), "the user's own");
}

TEST_F(PublishTest, ASecondRunWaitsForTheLockOrFailsAtOnceWithoutWaiting) {
  const int held = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  try {
    OutputFolder busy(folder_.string(), /*wait=*/false);
    FAIL() << "no failure";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The output folder \"" + folder_.string() +
                  "\" is in use by another run; try again when it has finished");
  }
  ::close(held);
  EXPECT_NO_THROW(OutputFolder(folder_.string(), /*wait=*/false));
}

TEST_F(PublishTest, AStopRequestBeforeTheCommitPointLeavesTheEarlierSet) {
  put(set_named("old"), 0644);
  PublicationGate gate;
  OutputFolder folder(folder_.string(), true, &gate);
  std::vector<ResultFile> files = writers_of(set_named("new"));
  const auto write_last = files[2].write;
  files[2].write = [&](const std::string& where) {
    write_last(where);
    gate.stop_requested = true;  // as a signal arriving while the files are written
  };
  EXPECT_THROW(folder.publish(files), WriteError);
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
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> others;
  const FileSet found = files_in(folder_, &others);
  EXPECT_TRUE(found == set_named("first" + std::to_string(rounds - 1)) ||
              found == set_named("second" + std::to_string(rounds - 1)));
  EXPECT_THAT(others, ::testing::IsEmpty());
}

TEST(MakeFolders, ReturnsEveryFolderItCreatedAndRemovesThemAgain) {
  const fs::path base = fs::temp_directory_path() / ("make_folders_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directory(base);
  const std::vector<std::string> made = make_folders((base / "a/b/c/").string());
  EXPECT_THAT(made, ::testing::ElementsAre((base / "a").string(), (base / "a/b").string(),
                                           (base / "a/b/c").string()));
  remove_folders(made);
  EXPECT_FALSE(fs::exists(base / "a"));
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
  fs::permissions(base / "report.json", static_cast<fs::perms>(0600));
  write_file_atomically((base / "report.json").string(), "new text\n");
  EXPECT_EQ(read_file(base / "report.json"), "new text\n");
  EXPECT_EQ(mode_of(base / "report.json"), 0600);
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
  fs::remove_all(base);
}

TEST(IsInside, ComparesResolvedPaths) {
  EXPECT_TRUE(is_inside("/tmp/out/report.json", "/tmp/out"));
  EXPECT_TRUE(is_inside("/tmp/out/../out/x/report.json", "/tmp/out/"));
  EXPECT_FALSE(is_inside("/tmp/outside/report.json", "/tmp/out"));
  EXPECT_FALSE(is_inside("/tmp/report.json", "/tmp/out"));
}

}  // namespace
}  // namespace bursary
