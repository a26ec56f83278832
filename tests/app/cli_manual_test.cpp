// bursary-cli says its version, and its manual page (packaging/bursary-cli.1) cannot drift from
// its --help: every long option and exit status on one side is on the other.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/files.h"

using bursary::test::read_file;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

struct Output {
  int status;
  std::string out;
};

// Runs bursary-cli with these arguments; returns its exit status and standard output.
Output run_cli(const std::string& arguments) {
  const std::string command = std::string(BURSARY_CLI) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

std::string collapse_spaces(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// Every "--name" in text.
std::set<std::string> long_options(const std::string& text) {
  static const std::regex option(R"((?:^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*))");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// The help's "Exit status: 0 done, 1 input error, ..." as status -> meaning.
std::map<int, std::string> help_exit_statuses(const std::string& help) {
  std::map<int, std::string> statuses;
  const std::size_t start = help.find("Exit status:");
  if (start == std::string::npos) return statuses;
  const std::size_t end = help.find('.', start);
  const std::string list = collapse_spaces(help.substr(start, end - start));
  static const std::regex entry(R"((\d+) ([^,]+))");
  for (std::sregex_iterator it(list.begin(), list.end(), entry), stop; it != stop; ++it)
    statuses[std::stoi((*it)[1])] = (*it)[2];
  return statuses;
}

// A manual page's text as it reads: escaped minus signs and quotes plain, font changes gone.
std::string roff_plain(const std::string& line) {
  std::string text = std::regex_replace(line, std::regex(R"(\\f(\[[^\]]*\]|\(..|.))"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\e)"), "\\");
  return std::regex_replace(text, std::regex("\""), "");
}

bool is_comment(const std::string& line) { return line.rfind(".\\\"", 0) == 0; }

// The text of a line: after the macro name on a macro line (".B 0", ".BR \-h , \-\-help").
std::string line_text(const std::string& line) {
  if (line.rfind('.', 0) != 0) return roff_plain(line);
  const std::size_t space = line.find(' ');
  return space == std::string::npos ? "" : roff_plain(line.substr(space + 1));
}

// The page without its comment lines.
std::string without_comments(const std::string& page) {
  std::istringstream lines(page);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!is_comment(line)) kept += line + "\n";
  return kept;
}

// One section of a manual page (".SH NAME" up to the next ".SH"): its entries, as the text of
// each tag line (the line after ".TP") and the text up to the next entry.
struct Entry {
  std::string tag;
  std::string body;
};
std::vector<Entry> section_entries(const std::string& page, const std::string& section) {
  std::vector<Entry> entries;
  std::istringstream lines(page);
  bool inside = false;
  bool tag_next = false;
  for (std::string line; std::getline(lines, line);) {
    if (is_comment(line)) continue;
    if (line.rfind(".SH", 0) == 0) {
      inside = line_text(line) == section;
    } else if (!inside) {
      continue;
    } else if (line.rfind(".TP", 0) == 0) {
      tag_next = true;
    } else if (tag_next) {
      entries.push_back({line_text(line), ""});
      tag_next = false;
    } else if (!entries.empty()) {
      entries.back().body += line_text(line) + " ";
    }
  }
  return entries;
}

// The options a manual page documents: the long options of its OPTIONS entries' tags.
std::set<std::string> page_options(const std::string& page) {
  std::set<std::string> names;
  for (const Entry& entry : section_entries(page, "OPTIONS"))
    for (const std::string& name : long_options(entry.tag)) names.insert(name);
  return names;
}

// What one side has and the other lacks.
std::set<std::string> lacking(const std::set<std::string>& have, const std::set<std::string>& in) {
  std::set<std::string> missing;
  for (const std::string& name : have)
    if (!in.count(name)) missing.insert(name);
  return missing;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class CliManualTest : public testing::Test {
 protected:
  void SetUp() override {
    const Output output = run_cli("--help");
    ASSERT_EQ(output.status, 0);
    help = output.out;
    const Output compare = run_cli("compare --help");
    ASSERT_EQ(compare.status, 0);
    compare_help = compare.out;
    page = read_file(BURSARY_MANUAL_PAGE);
    ASSERT_FALSE(page.empty()) << BURSARY_MANUAL_PAGE;
  }
  std::string help;
  std::string compare_help;  // of `bursary-cli compare`
  std::string page;
};

TEST(CliVersion, PrintsTheNameAndTheProjectVersion) {
  const Output output = run_cli("--version");
  EXPECT_EQ(output.status, 0);
  EXPECT_EQ(output.out, "bursary-cli " BURSARY_PROJECT_VERSION "\n");
}

// The checks below would miss drift if they misread either side; these pages show they do not.
TEST(ManualPageReading, FindsTheOptionsOfEveryTagFormAndOnlyThoseOfTheOptionsSection) {
  const std::string sample =
      ".SH SYNOPSIS\n.B \\-\\-synopsis\n"
      ".SH OPTIONS\n.TP\n.BR \\-h \", \" \\-\\-help\nText naming \\-\\-body.\n"
      ".TP\n.BI \\-\\-out \" folder\"\n.TP\n\\fB\\-\\-plain\\-tag\\fR \\fIfile\\fR\n"
      ".TP\n.B \\-\\-quiet\n.SH EXIT STATUS\n.TP\n.B \\-\\-status\n";
  EXPECT_EQ(page_options(sample),
            (std::set<std::string>{"--help", "--out", "--plain-tag", "--quiet"}));
}

TEST(ManualPageReading, ReadsTheExitStatusEntriesWithTheirText) {
  const std::string sample =
      ".SH EXIT STATUS\n.TP\n.B 0\nDone: written.\n.TP\n.B 3\nNo optimal\n.B solution\n"
      ".SH FILES\n.TP\n.I x\nA file.\n";
  const std::vector<Entry> entries = section_entries(sample, "EXIT STATUS");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].tag, "0");
  EXPECT_EQ(entries[0].body, "Done: written. ");
  EXPECT_EQ(entries[1].tag, "3");
  EXPECT_EQ(entries[1].body, "No optimal solution ");
}

TEST(ManualPageReading, ReadsTheHelpsExitStatusesOverSeveralLines) {
  EXPECT_EQ(help_exit_statuses("Text.\nExit status: 0 done, 1 input\n  error, 7 late.\nMore, 8 x"),
            (std::map<int, std::string>{{0, "done"}, {1, "input error"}, {7, "late"}}));
}

TEST_F(CliManualTest, EveryOptionOfTheHelpHasAnEntryInTheOptionsSection) {
  EXPECT_THAT(lacking(long_options(help), page_options(page)), IsEmpty())
      << "document these in packaging/bursary-cli.1";
}

TEST_F(CliManualTest, ThePageNamesNoOptionTheProgramLacks) {
  EXPECT_THAT(lacking(page_options(page), long_options(help)), IsEmpty())
      << "entries of the OPTIONS section";
  EXPECT_THAT(
      lacking(long_options(roff_plain(without_comments(page))), long_options(help + compare_help)),
      IsEmpty())
      << "anywhere in the page (synopsis, examples)";
}

// The COMPARE section documents the options of `bursary-cli compare`, and no others.
TEST_F(CliManualTest, TheCompareSectionHasAnEntryForEveryOptionOfCompare) {
  std::set<std::string> documented;
  for (const Entry& entry : section_entries(page, "COMPARE"))
    for (const std::string& name : long_options(entry.tag)) documented.insert(name);
  EXPECT_THAT(lacking(long_options(compare_help), documented), testing::ElementsAre("--help"));
  EXPECT_THAT(lacking(documented, long_options(compare_help)), IsEmpty());
}

TEST_F(CliManualTest, ExitStatusesAgreeInNumberAndMeaning) {
  const std::map<int, std::string> statuses = help_exit_statuses(help);
  ASSERT_FALSE(statuses.empty()) << "the help lists no exit status";
  std::map<int, std::string> page_statuses;
  for (const Entry& entry : section_entries(page, "EXIT STATUS")) {
    ASSERT_THAT(entry.tag, testing::MatchesRegex("[0-9]+")) << "an exit status entry's tag";
    page_statuses[std::stoi(entry.tag)] = entry.body;
  }
  std::set<int> help_numbers, page_numbers;
  for (const auto& [status, meaning] : statuses) help_numbers.insert(status);
  for (const auto& [status, meaning] : page_statuses) page_numbers.insert(status);
  ASSERT_EQ(page_numbers, help_numbers);
  for (const auto& [status, meaning] : statuses)
    EXPECT_THAT(lower(collapse_spaces(page_statuses[status])), HasSubstr(lower(meaning)))
        << "exit status " << status;
}

}  // namespace
