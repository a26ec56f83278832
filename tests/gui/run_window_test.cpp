// The window while a run is going and after it: the worker thread, the progress line, Cancel,
// closing during a run, and the box each ending calls for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "gui/main_window.h"
#include "gui/run_worker.h"
#include "window_fixture.h"

#ifdef BURSARY_HAVE_GENERATOR
#include "generate.h"
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using window_test::data_dir;
using window_test::WindowTest;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits on the worker thread until done() holds or 20 s have passed.
template <class Done>
void hold_until(Done done) {
  const auto until = Clock::now() + 20s;
  while (!done() && Clock::now() < until) std::this_thread::sleep_for(2ms);
}

// A real run that, on entering `phase`, holds until the run is cancelled or the test releases
// it, so that the test can act while the run is in that phase.
class HeldRun {
 public:
  explicit HeldRun(bursary::RunPhase phase) : phase_(phase) {}
  bursary::Runner runner() {
    return [this](const bursary::RunInputs& inputs, const bursary::RunControl& control) {
      bursary::RunControl held = control;
      held.progress = [this, &control](const bursary::RunProgress& progress) {
        control.progress(progress);
        if (progress.phase != phase_ || reached_.exchange(true)) return;
        hold_until([&] { return released_.load() || control.cancelled(); });
      };
      return bursary::run(inputs, {}, held);
    };
  }
  void release() { released_ = true; }
  bool reached() const { return reached_; }

 private:
  bursary::RunPhase phase_;
  std::atomic<bool> reached_{false};
  std::atomic<bool> released_{false};
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

class RunWindowTest : public WindowTest {
 protected:
  void fill_good_inputs() { fill_from_data("students.csv", "awards.csv", "basic.csv"); }
  // Waits, with the event loop running, until the progress line starts with prefix.
  bool wait_for_progress(const QString& prefix, int timeout_ms = 20000) {
    return QTest::qWaitFor([&] { return progress->text().startsWith(prefix); }, timeout_ms);
  }
  // Cancel is shown, enabled and right beside Assign, on its row.
  void expect_cancel_beside_assign() const {
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(cancel->geometry().top(), assign->geometry().top());
    EXPECT_GT(cancel->geometry().left(), assign->geometry().right());
    EXPECT_LE(cancel->geometry().left() - assign->geometry().right(), 10);
    EXPECT_EQ(position_of(assign), (std::vector<int>{3, 1, 1, 2}));
  }
  // Between runs: Assign enabled, no Cancel, no progress line.
  void expect_idle() const {
    EXPECT_FALSE(window->running());
    EXPECT_TRUE(assign->isEnabled());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(progress->isVisible());
  }
};

TEST_F(RunWindowTest, TheEventLoopRunsWhileTheWorkerIsBusy) {
  // The run holds its thread until a timer of the window's thread has fired: were the run on
  // the window's thread, the timer could not fire and the run would end only after 20 s.
  std::atomic<int> ticks{0};
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  PaintCounter painted(progress);
  window->set_runner([&](const bursary::RunInputs& inputs, const bursary::RunControl& control) {
    const int before = ticks;
    hold_until([&] { return ticks >= before + 3; });
    return bursary::run(inputs, {}, control);
  });
  fill_good_inputs();
  const auto started = Clock::now();
  start_assign(output.path());
  EXPECT_TRUE(window->running());
  EXPECT_FALSE(assign->isEnabled()) << "Assign is disabled while a run is going";
  ASSERT_TRUE(wait_for_progress("Reading the input files, "));
  expect_cancel_beside_assign();
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_GE(ticks, 3);
  EXPECT_GE(painted.paints, 1) << "the progress line was never painted";
  EXPECT_EQ(dialogs.calls.back(), "info: Done / Assignment Completed");
  expect_idle();
}

TEST_F(RunWindowTest, AssignDoesNothingWhileARunIsGoing) {
  HeldRun held(bursary::RunPhase::feasibility_pass);
  window->set_runner(held.runner());
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress("Feasibility pass"));
  window->get_assignment();  // as a press that came through would
  EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder"));
  held.release();
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder", "info: Done / Assignment Completed"));
}

// Cancel pressed in one phase of a run.
struct CancelCase {
  const char* name;
  bursary::RunPhase phase;
  const char* progress;  // how the progress line starts in that phase
};

class CancelTest : public RunWindowTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsTheRunAndLeavesTheFolderByteIdentical) {
  const CancelCase& c = GetParam();
  write_earlier_results();
  const auto before = output_snapshot();
  HeldRun held(c.phase);
  window->set_runner(held.runner());
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress(QString::fromLatin1(c.progress)));
  expect_cancel_beside_assign();
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_THAT(progress->text().toStdString(), StartsWith(std::string("Cancelling: ") + c.progress));
  ASSERT_TRUE(wait_for_run_end(10000));
  EXPECT_THAT(dialogs.calls,
              ElementsAre("folder: Select a Folder", "info: Cancelled / Run cancelled"));
  EXPECT_EQ(dialogs.last_informative(),
            "Nothing was written; the output folder is as it was:\n" + output.path().toStdString());
  EXPECT_EQ(output_snapshot(), before);
  expect_idle();

  // The next press is a fresh run.
  window->set_runner([](const bursary::RunInputs& inputs, const bursary::RunControl& control) {
    return bursary::run(inputs, {}, control);
  });
  press_assign(output.path());
  EXPECT_EQ(dialogs.calls.back(), "info: Done / Assignment Completed");
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, CancelTest,
    ::testing::Values(
        CancelCase{"FeasibilityPass", bursary::RunPhase::feasibility_pass, "Feasibility pass"},
        CancelCase{"MainPass", bursary::RunPhase::main_pass, "Main pass"},
        CancelCase{"Writing", bursary::RunPhase::writing, "Writing the result files"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunWindowTest, ProgressLineShowsThePassTimeAndTheSolversFigures) {
  // A stand-in run that reports what a solver would and waits to be cancelled.
  window->set_runner([](const bursary::RunInputs&, const bursary::RunControl& control) {
    bursary::SolveProgress solve;
    solve.stage = "branch and cut";
    solve.seconds = 3.2;
    solve.objective = 1234.5;
    solve.bound = 1200;
    control.progress({bursary::RunPhase::main_pass, solve});
    hold_until([&] { return control.cancelled(); });
    bursary::RunResult result;
    result.outcome = bursary::RunOutcome::cancelled;
    return result;
  });
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress("Main pass"));
  // The time ticks on between the solver's reports.
  const QString first = progress->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress->text() != first; }, 5000));
  EXPECT_THAT(progress->text().toStdString(),
              MatchesRegex("Main pass \\(2 of 2\\), [0-9]+\\.[0-9] s: branch and cut; best "
                           "solution 1,234\\.50, bound 1,200\\.00, gap 2\\.79%"));
  EXPECT_TRUE(progress->isVisible());
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(wait_for_run_end(5000));
  EXPECT_EQ(dialogs.calls.back(), "info: Cancelled / Run cancelled");
}

TEST_F(RunWindowTest, AnyFailureOfTheRunShowsRunFailedAndGoesToStandardError) {
  window->set_runner(
      [](const bursary::RunInputs&, const bursary::RunControl&) -> bursary::RunResult {
        throw std::runtime_error("disk full");
      });
  fill_good_inputs();
  ::testing::internal::CaptureStderr();
  press_assign(output.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: disk full\n");
  EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder",
                                         "error: Run failed / The run failed:\ndisk full"));
  EXPECT_EQ(dialogs.last_informative(), "");
  expect_idle();
}

TEST_F(RunWindowTest, OpenFolderInTheDoneBoxOpensTheOutputFolder) {
  fill_good_inputs();
  for (const bool pressed : {false, true}) {
    SCOPED_TRACE(pressed ? "Open Folder" : "OK");
    dialogs.action_presses.push_back(pressed);
    dialogs.opened_folders.clear();
    press_assign(output.path());
    EXPECT_EQ(dialogs.calls.back(), "info: Done / Assignment Completed");
    EXPECT_EQ(dialogs.actions.back(), "Open Folder");
    EXPECT_EQ(dialogs.opened_folders,
              pressed ? std::vector<QString>{output.path()} : std::vector<QString>{});
  }
}

// Closing the window during a run: the answer to the question, and whether the run ends while
// the question is open.
struct CloseCase {
  const char* name;
  bool yes;
  bool run_ends_while_asking;
};

class CloseTest : public RunWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, AsksFirstAndOnYesCancelsAndClosesWithoutABox) {
  const CloseCase& c = GetParam();
  write_earlier_results();
  const auto before = output_snapshot();
  HeldRun held(bursary::RunPhase::main_pass);
  window->set_runner(held.runner());
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress("Main pass"));
  dialogs.answers.push_back(c.yes);
  if (c.run_ends_while_asking)
    dialogs.on_question = [&] {
      held.release();
      // The run's ending reaches the window while the question is still open.
      QTest::qWait(300);
      EXPECT_TRUE(window->running());
    };
  window->close();
  if (c.yes || c.run_ends_while_asking) {
    ASSERT_TRUE(wait_for_run_end(10000));
  }
  const std::string question =
      "question: Run in progress / A run is going. Cancel it and close the window?";
  if (c.yes) {
    EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder", question));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000))
        << "the window stayed open";
    if (!c.run_ends_while_asking) {
      EXPECT_EQ(output_snapshot(), before);
    }
  } else {
    if (!c.run_ends_while_asking) {
      QTest::qWait(100);
      EXPECT_TRUE(window->running()) << "No lets the run go on";
      EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder", question));
      held.release();
      ASSERT_TRUE(wait_for_run_end());
    }
    EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder", question,
                                           "info: Done / Assignment Completed"));
    EXPECT_TRUE(window->isVisible());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseTest,
                         ::testing::Values(CloseCase{"Yes", true, false},
                                           CloseCase{"No", false, false},
                                           CloseCase{"YesAfterTheRunEnded", true, true},
                                           CloseCase{"NoAfterTheRunEnded", false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A run into a folder that another run holds: the progress line says so, and Cancel or Close
// ends it within a second, the folder as it was.
class HeldFolderTest : public RunWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldFolderTest, TheWaitIsShownAndCancelOrCloseEndsItWithinASecond) {
  const bool by_closing = GetParam();
  write_earlier_results();
  const auto before = output_snapshot();
  const int held = ::open(output.path().toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress(
      QStringLiteral("Waiting for another run into \"%1\" to finish, ").arg(output.path()), 5000))
      << progress->text().toStdString();
  expect_cancel_beside_assign();
  QElapsedTimer clock;
  clock.start();
  if (by_closing) {
    dialogs.answers.push_back(true);
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 1000))
        << "the window stayed open";
  } else {
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_THAT(progress->text().toStdString(), StartsWith("Cancelling: Waiting for another run"));
    ASSERT_TRUE(wait_for_run_end(1000));
    EXPECT_THAT(dialogs.calls,
                ElementsAre("folder: Select a Folder", "info: Cancelled / Run cancelled"));
    expect_idle();
  }
  EXPECT_LT(clock.elapsed(), 1000);
  ::close(held);
  EXPECT_EQ(output_snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(CancelOrClose, HeldFolderTest, ::testing::Bool(),
                         [](const auto& param_info) {
                           return std::string(param_info.param ? "Close" : "Cancel");
                         });

TEST_F(RunWindowTest, ClosingWhenIdleAsksNothing) {
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(RunWindowTest, DestroyingTheWindowDuringARunCancelsItAndWaitsForTheWorker) {
  write_earlier_results();
  const auto before = output_snapshot();
  HeldRun held(bursary::RunPhase::main_pass);
  window->set_runner(held.runner());
  fill_good_inputs();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress("Main pass"));
  window.reset();
  QTest::qWait(50);  // a late ending would arrive now, to a window that is gone
  EXPECT_EQ(output_snapshot(), before);
  EXPECT_THAT(dialogs.calls, ElementsAre("folder: Select a Folder"));
}

#ifdef BURSARY_HAVE_GENERATOR
// A generated instance whose passes take long enough to press Cancel in them.
class GeneratedRunTest : public RunWindowTest {
 protected:
  void use_instance(const char* size) {
    ASSERT_TRUE(inputs.isValid());
    const bursary::bench::InstanceFiles files = bursary::bench::write_instance(
        bursary::bench::generate_instance(bursary::bench::instance_size(size), 1),
        inputs.path().toStdString());
    fill(QString::fromStdString(files.students), QString::fromStdString(files.awards),
         QString::fromStdString(files.basic));
  }
  QTemporaryDir inputs;
};

TEST_F(GeneratedRunTest, CancelInTheMainPassOfAGeneratedInstanceLeavesTheFolderAsItWas) {
  use_instance("M");
  write_earlier_results();
  const auto before = output_snapshot();
  start_assign(output.path());
  ASSERT_TRUE(wait_for_progress("Main pass", 60000));
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(wait_for_run_end(20000));
  EXPECT_EQ(dialogs.calls.back(), "info: Cancelled / Run cancelled");
  EXPECT_EQ(output_snapshot(), before);
}

// The large check: a run of the 10000x100 instance (10,000 students, 100 awards, seed 1) through
// the window, cancelled three seconds into its main pass (about 10 s in all; its figures are
// printed, and scripts/check_cancel_large.sh runs it alone).
TEST_F(GeneratedRunTest, CancelEndsARunOfTheLargeInstanceWithinFiveSecondsAndTheWindowRepaints) {
  use_instance("10000x100");
  write_earlier_results();
  const auto before = output_snapshot();
  PaintCounter painted(progress);
  // The longest time the window's thread went without running a 20 ms timer.
  QElapsedTimer since_tick;
  qint64 longest_gap_ms = 0;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout,
                   [&] { longest_gap_ms = std::max(longest_gap_ms, since_tick.restart()); });
  const auto started = Clock::now();
  start_assign(output.path());
  since_tick.start();
  timer.start();
  ASSERT_TRUE(wait_for_progress("Main pass", 120000));
  const auto main_pass = Clock::now();
  QTest::qWait(3000);
  const QString at_cancel = progress->text();
  const int paints_before_cancel = painted.paints;
  const auto cancelled_at = Clock::now();
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(wait_for_run_end(60000));
  const double cancel_seconds = std::chrono::duration<double>(Clock::now() - cancelled_at).count();
  timer.stop();
  std::printf(
      "L instance: main pass reached after %.1f s; progress at Cancel: \"%s\"\n"
      "Cancel ended the run in %.2f s; progress line painted %d times before Cancel; longest "
      "pause of the window's event loop %lld ms\n",
      std::chrono::duration<double>(main_pass - started).count(), qPrintable(at_cancel),
      cancel_seconds, paints_before_cancel, static_cast<long long>(longest_gap_ms));
  EXPECT_LT(cancel_seconds, 5.0);
  EXPECT_GE(paints_before_cancel, 10);
  EXPECT_LT(longest_gap_ms, 1000);
  EXPECT_EQ(dialogs.calls.back(), "info: Cancelled / Run cancelled");
  EXPECT_EQ(output_snapshot(), before);
}
#endif

}  // namespace
