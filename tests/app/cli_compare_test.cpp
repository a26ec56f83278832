// The run record of real runs, and bursary-cli compare on result folders and on two policies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/sha256.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using bursary::test::read_file;
using testing::HasSubstr;
using testing::StartsWith;

// Drives the built bursary-cli through the shell and checks what it publishes: run.json against
// the bytes of the inputs and results, and the streams, tables and JSON report of the compare
// command. The fixture sends both streams into files in its temporary folder and reads them back,
// and run_into fills a subfolder there with one run's results, which compare then takes as a side.
// The last test gets both its command and its expected text from the README, so a change of output
// has to be made there too.
const fs::path data_dir = fs::path(BURSARY_TEST_DATA) / "cli";

struct Ran {
  int status;
  std::string out, err;
};

class CliCompareTest : public testing::Test {
 protected:
  // Runs bursary-cli with these arguments; returns its exit status and both streams.
  Ran cli(const std::string& arguments) {
    // The arguments go into the shell line unquoted, so the shell splits them at spaces and no
    // path in them may hold one.
    const std::string command = std::string(BURSARY_CLI) + " " + arguments + " >" +
                                (folder / "out.txt").string() + " 2>" +
                                (folder / "err.txt").string();
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, which has to be decoded; -1 marks a shell that did not
    // exit normally and equals no expected status. The streams are read after the command has
    // ended, before the next call overwrites both files.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(folder / "out.txt"),
            read_file(folder / "err.txt")};
  }
  // One run of the fixtures into folder/name with this student file.
  Ran run_into(const std::string& name, const std::string& students = "students.csv") {
    return cli("--quiet --students " + (data_dir / students).string() + " --awards " +
               (data_dir / "awards.csv").string() + " --basic " +
               (data_dir / "basic.csv").string() + " --out " + (folder / name).string());
  }

  // out.txt and err.txt lie directly in this folder, so a test must not give its own outputs those
  // names.
  bursary::test::TempFolder folder{"bursary_cli_compare"};
};

TEST_F(CliCompareTest, TheRunRecordNamesTheInputsAndTheFilesItWasPublishedWith) {
  const Ran ran = run_into("out");
  ASSERT_EQ(ran.status, 0) << ran.err;
  const auto record = nlohmann::json::parse(read_file(folder / "out" / "run.json"));
  EXPECT_EQ(record["format"], 1);
  EXPECT_FALSE(record["version"].get<std::string>().empty());
  // MatchesRegex must match the whole text, so this fixes the length at 20 characters and the
  // place of each separator, as in 2000-01-31T12:00:00Z.
  EXPECT_THAT(record["finished_at"].get<std::string>(),
              testing::MatchesRegex("....-..-..T..:..:..Z"));
  // run_into passes neither --gap nor --time-limit, so these are the defaults; an absent limit is
  // recorded as null, not as 0.
  EXPECT_EQ(record["settings"]["relative_gap"], 1e-4);
  EXPECT_TRUE(record["settings"]["time_limit_seconds"].is_null());
  EXPECT_EQ(record["settings"]["cents"], false);
  for (const auto& [role, file] :
       {std::pair{"students", "students.csv"}, {"awards", "awards.csv"}, {"basic", "basic.csv"}}) {
    SCOPED_TRACE(role);
    const std::string bytes = read_file(data_dir / file);
    const auto& input = record["inputs"][role];
    EXPECT_EQ(input["path"], (data_dir / file).string());
    EXPECT_EQ(input["size"], bytes.size());
    EXPECT_EQ(input["sha256"], bursary::sha256_hex(bytes));
  }
  // The hashes are taken from the files as they lie on disk, so a record made from other bytes
  // than the published ones fails.
  for (const char* name : {"result.csv", "remainder.csv", "eligibilities.csv"})
    EXPECT_EQ(record["outputs"][name]["sha256"],
              bursary::sha256_hex(read_file(folder / "out" / name)))
        << name;
  EXPECT_EQ(record["passes"]["feasibility"]["status"], "OPTIMAL");
  EXPECT_EQ(record["passes"]["main"]["status"], "OPTIMAL");
  EXPECT_DOUBLE_EQ(record["passes"]["main"]["objective"].get<double>(), 0.0);
  // Comparing parsed JSON leaves key order and spacing free. The 900 handed out equals the sum of
  // the targets checked below, 600 + 200 + 100, which fits with nobody being below target.
  EXPECT_EQ(
      record["done"],
      nlohmann::json::parse(R"({"students":3,"awards":2,"handed_out":900.0,"below_target":0})"));
  EXPECT_EQ(record["warnings"], nlohmann::json::array());
  EXPECT_EQ(record["students"]["id_column"], "Name");
  EXPECT_EQ(record["students"]["ids"], nlohmann::json({"Ann", "Ben", "Cid"}));
  EXPECT_EQ(record["students"]["targets"], nlohmann::json({600.0, 200.0, 100.0}));
}

// Two award policies run against one student file and compared in one command.
TEST_F(CliCompareTest, WhatIfRunsBothPoliciesAndComparesThem) {
  // The gap of 1e-9 differs from the default 1e-4, so the records checked further down can show
  // that it was passed on to both runs.
  const Ran ran =
      cli("compare " + (data_dir / "awards.csv").string() + " " +
          (data_dir / "awards_one_pool.csv").string() + " --students " +
          (data_dir / "students.csv").string() + " --basic " + (data_dir / "basic.csv").string() +
          " --runs " + (folder / "runs").string() + " --out " + (folder / "students.csv").string() +
          " --award-out " + (folder / "awards.csv").string() + " --report " +
          (folder / "report.json").string() + " --gap 1e-9");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "0 students gain, 3 lose, 0 are unchanged, 0 enter, 0 leave; 800.00 moved from Pool\n"
            "handed out: 900.00 before, 100.00 after\n"
            "below their target: 0 before, 2 after\n"
            "below their floor: 0 before, 0 after\n");
  // The rows add up to the summary: 600 + 200 + 100 = 900 before, 100 after, and two rows below
  // target. Ann falls by 500 but still holds Pool, so her Lost column stays empty: it lists awards
  // no longer held, not smaller amounts.
  EXPECT_EQ(read_file(folder / "students.csv"),
            "Name,Before,After,Change,Status,Gained,Lost,Below Target,Below Floor\n"
            "Ann,600.0,100.0,-500.0,loses,,,False,False\n"
            "Ben,200.0,0.0,-200.0,loses,,Pool,True,False\n"
            "Cid,100.0,0.0,-100.0,loses,,Grant,True,False\n");
  // The two changes, -700 and -100, make up the same fall of 800 as the students' rows.
  EXPECT_EQ(read_file(folder / "awards.csv"),
            "Award,Before,After,Change,Remainder Before,Remainder After\n"
            "Pool,800.0,100.0,-700.0,0.0,0.0\n"
            "Grant,100.0,0.0,-100.0,0.0,0.0\n");
  const auto report = nlohmann::json::parse(read_file(folder / "report.json"));
  EXPECT_EQ(report["summary"]["lose"], 3);
  // Both runs were made with the settings passed on, as their records say.
  for (const char* side : {"OLD", "NEW"}) {
    const auto record = nlohmann::json::parse(read_file(folder / "runs" / side / "run.json"));
    EXPECT_EQ(record["settings"]["relative_gap"], 1e-9) << side;
    EXPECT_EQ(record["inputs"]["basic"]["path"], (data_dir / "basic.csv").string()) << side;
  }

  // The same two folders compared again give the same lines.
  const Ran again = cli("compare " + (folder / "runs" / "OLD").string() + " " +
                        (folder / "runs" / "NEW").string());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, ran.out);
}

TEST_F(CliCompareTest, RefusesRepeatedIdsEditedResultsAndMixedSources) {
  ASSERT_EQ(run_into("plain").status, 0);
  // A run accepts a student file with repeated IDs; it is the comparison that needs them unique,
  // to match students between the two sides.
  ASSERT_EQ(run_into("repeated", "students_repeated.csv").status, 0);
  ASSERT_EQ(run_into("edited").status, 0);
  // The replacement is still a readable table, so the refusal has to come from checking the file
  // against its run record.
  bursary::test::write_file(folder / "edited" / "result.csv", ",Pool\n1,5.0\n2,0.0\n3,0.0\n");
  struct Case {
    std::string arguments;
    int status;
    std::string error;
  };
  const std::string plain = (folder / "plain").string();
  // OLD is the same good folder throughout, so the refusal comes from NEW. Refused inputs end with
  // 1, while leaving NEW out is a usage error and ends with 2.
  const Case cases[] = {
      {plain + " " + (folder / "repeated").string(), 1,
       "error: The student ID \"Ann\" repeats in " + (folder / "repeated").string() +
           " (rows 1 and 2): the comparison matches students by the student file's first "
           "column (\"Name\"), which must be unique\n"},
      {plain + " " + (folder / "edited").string(), 1,
       "error: result.csv in \"" + (folder / "edited").string() +
           "\" is not the file its run record describes"},
      {plain + " " + (data_dir / "awards.csv").string(), 1,
       "error: OLD and NEW must both be result folders or both be policy files"},
      {plain + " " + (folder / "nothing").string(), 1, "error: File not found"},
      {plain, 2, "error: NEW is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Ran ran = cli("compare " + c.arguments);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_THAT(ran.err, StartsWith(c.error));
    // A refusal must come before any summary line is printed.
    EXPECT_EQ(ran.out, "");
  }
}

// The fenced blocks of the README's "## What if" section, each as its lines.
std::vector<std::vector<std::string>> what_if_blocks() {
  // The README is looked for two levels above the test data folder. A trailing slash in
  // BURSARY_TEST_DATA would use up one of the two parent_path steps.
  const fs::path readme = fs::path(BURSARY_TEST_DATA).parent_path().parent_path() / "README.md";
  std::istringstream in(read_file(readme));
  std::vector<std::vector<std::string>> blocks;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(in, line);) {
    // Headings count only outside a block, so a shell comment starting with "## " inside one does
    // not end the section.
    if (!in_block && line.rfind("## ", 0) == 0) {
      in_section = line == "## What if";
    } else if (in_section && line.rfind("```", 0) == 0) {
      // Opening and closing fences both come here, and only an opening one starts a new block.
      // Since three characters are compared, a fence with a language name after it counts too.
      if (!in_block) blocks.emplace_back();
      in_block = !in_block;
    } else if (in_block) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

// The README's what-if command, its summary and the lines it shows of both files are the
// program's real output.
TEST_F(CliCompareTest, TheReadmeWhatIfShowsTheRealOutput) {
  const auto blocks = what_if_blocks();
  // The blocks are used by position: command, summary, files. Stopping here keeps the indexing
  // below within range.
  ASSERT_GE(blocks.size(), 3u) << "the README's what-if shows no command, summary or files";
  std::string joined;
  // A trailing backslash is dropped and the next line joined on, as the shell does; other lines
  // get a space so that their last word stays separate.
  for (const std::string& line : blocks[0])
    joined += line.empty() || line.back() != '\\' ? line + " " : line.substr(0, line.size() - 1);
  std::istringstream words(joined);
  std::string arguments, word;
  words >> word;  // the program
  ASSERT_EQ(fs::path(word).filename(), "bursary-cli");
  const fs::path source = fs::path(BURSARY_TEST_DATA).parent_path().parent_path();
  // Only the last part of a /tmp path is kept, so /tmp/x/students.csv becomes students.csv in the
  // test folder, and two such paths need different last names.
  while (words >> word) {
    // The README's /tmp paths become this test's folder, its relative paths the source's.
    if (word.rfind("/tmp/", 0) == 0)
      word = (folder / fs::path(word).filename()).string();
    else if (word[0] != '-' && word != "compare")
      word = (source / word).string();
    arguments += " " + word;
  }
  const Ran ran = cli(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::string shown;
  for (const std::string& line : blocks[1]) shown += line + "\n";
  EXPECT_EQ(ran.out, shown);

  // Each file: its name, then some of its lines in order; files are separated by a blank line.
  std::vector<std::string> lines;
  std::size_t files = 0;
  // The loop goes one step past the last line, so the end of the block closes the last file's
  // group just as a blank line does.
  for (std::size_t k = 0; k <= blocks[2].size(); ++k) {
    if (k < blocks[2].size() && !blocks[2][k].empty()) {
      lines.push_back(blocks[2][k]);
      continue;
    }
    // Several blank lines in a row do not count as a file.
    if (lines.empty()) continue;
    ++files;
    std::istringstream written(read_file(folder / lines[0]));
    std::vector<std::string> file_lines;
    for (std::string line; std::getline(written, line);) file_lines.push_back(line);
    auto at = file_lines.begin();
    for (std::size_t l = 1; l < lines.size(); ++l) {
      // The search goes on from the previous match, so the lines must appear in the README's
      // order, while the file may have others between them.
      at = std::find(at, file_lines.end(), lines[l]);
      EXPECT_NE(at, file_lines.end()) << lines[0] << " lacks, or not in this order:\n" << lines[l];
    }
    lines.clear();
  }
  // Without this count, a block that lists no files would pass unchecked.
  EXPECT_EQ(files, 2u);
}

}  // namespace
