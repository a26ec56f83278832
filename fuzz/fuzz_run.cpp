// Whole runs over arbitrary small input files. The fuzzer's bytes are split at the first two NUL
// bytes into the student file, the award policy and the basic-amount policy; the three are
// written to a temporary folder and run. Any outcome and any BursaryError are expected; a crash,
// a hang, a sanitizer report or another exception (std::out_of_range, std::bad_alloc, ...) is a
// fault, and so is a run that reports success without its three result files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "app/run.h"
#include "base/errors.h"

namespace fs = std::filesystem;

namespace {

// Small inputs keep each run to a tiny programme and a quick solve.
constexpr std::size_t largest_input = 4096;
constexpr std::size_t most_student_lines = 24;
constexpr std::size_t most_policy_lines = 6;

const char* const result_files[] = {"remainder.csv", "result.csv", "eligibilities.csv"};

fs::path& folder_of_this_process() {
  static fs::path folder;
  return folder;
}

void remove_work_folder() {
  std::error_code ignored;
  fs::remove_all(folder_of_this_process(), ignored);
}

// One folder per fuzzing process, removed when the process exits.
const fs::path& work_folder() {
  fs::path& folder = folder_of_this_process();
  if (folder.empty()) {
    folder = fs::temp_directory_path() / ("bursary_fuzz_run_" + std::to_string(::getpid()));
    fs::create_directories(folder / "out");
    std::atexit(remove_work_folder);
  }
  return folder;
}

std::size_t line_ends(std::string_view bytes) {
  std::size_t count = 0;
  for (const char c : bytes) count += (c == '\n' || c == '\r') ? 1 : 0;
  return count;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > largest_input) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t first = bytes.find('\0');
  if (first == std::string_view::npos) return -1;
  const std::size_t second = bytes.find('\0', first + 1);
  if (second == std::string_view::npos) return -1;
  const std::string_view students = bytes.substr(0, first);
  const std::string_view awards = bytes.substr(first + 1, second - first - 1);
  const std::string_view basic = bytes.substr(second + 1);
  if (line_ends(students) > most_student_lines || line_ends(awards) > most_policy_lines ||
      line_ends(basic) > most_policy_lines)
    return -1;

  const fs::path& folder = work_folder();
  write_file(folder / "students.csv", students);
  write_file(folder / "awards.csv", awards);
  write_file(folder / "basic.csv", basic);
  const fs::path out = folder / "out";
  for (const char* name : result_files) fs::remove(out / name);

  const bursary::RunInputs inputs{.student_file_path = (folder / "students.csv").string(),
                                  .award_setting_path = (folder / "awards.csv").string(),
                                  .basic_amounts_setting_path = (folder / "basic.csv").string(),
                                  .folder_path = out.string()};
  try {
    const bursary::RunResult result = bursary::run(inputs);
    if (result.outcome == bursary::RunOutcome::done) {
      for (const char* name : result_files) {
        if (!fs::is_regular_file(out / name)) {
          std::fprintf(stderr, "a completed run did not write %s\n", name);
          std::abort();
        }
      }
    }
  } catch (const bursary::BursaryError&) {
    // A failure the run reports with its own message is an expected outcome.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a run ended with a failure outside the BursaryError family: %s\n",
                 e.what());
    std::abort();
  }
  return 0;
}
