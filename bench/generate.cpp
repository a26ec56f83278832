/*
 * Builds a synthetic set of students, awards and basic-amount groups from a size and a seed, then
 * writes it as three CSV files. One Random stream feeds students first, then awards, then groups,
 * so adding or moving a draw shifts what is drawn after it. Awards and groups start from a Filter,
 * whose text goes into a file while its test picks the students; the two must agree. Classic
 * instances use make_award and make_groups, other families a Shape and the make_family functions.
 * write_instance needs the CSV texts already filled in.
 */
#include "generate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace bursary::bench {
namespace {

// xoshiro256** seeded through SplitMix64: the same stream on every platform, unlike the
// standard library's distributions.
class Random {
 public:
  // Spreads one 64-bit seed over four state words. The generator would stay at zero for ever from
  // an all-zero state; these words come from distinct inputs to an invertible mix, so at most one
  // of them can be zero, even for seed 0.
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }

  // The result is taken from the state before it is advanced. The XOR steps feed each other, so
  // reordering them gives a different sequence and different files for every seed.
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform integer in [lo, hi].
  long long integer(long long lo, long long hi) {
    // Scales by the number of integers in the range and cuts off the fraction. For integer(0, 8),
    // a uniform value of 0.5 gives 4.5 and so 4, and 0.999 gives 8.991 and so 8.
    return lo + static_cast<long long>(uniform() * static_cast<double>(hi - lo + 1));
  }
  // Uses up one draw whatever p is: p = 0 is never true and p = 1 always is, yet both move the
  // stream on.
  bool chance(double p) { return uniform() < p; }
  // Box-Muller transform. It spends two uniform draws on each value and uses only the cosine half,
  // so no second value has to be kept between calls.
  double normal(double mean, double sd) {
    const double u1 = 1.0 - uniform();  // in (0, 1]: the logarithm stays finite
    const double u2 = uniform();
    return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  // The exponent is centred on 0 and exp(0) is 1, so half of the values fall below the median
  // given; the mean lies higher because of the long upper tail.
  double lognormal(double median, double sigma) { return median * std::exp(normal(0, sigma)); }
  // An index drawn with the given weights.
  template <std::size_t N>
  std::size_t pick(const std::array<double, N>& weights) {
    double sum = 0;
    for (double w : weights) sum += w;
    // The weights need not add up to 1, because the draw is scaled by their sum. With weights
    // 0.25, 0.35, 0.28 and 0.12, u = 0.5 passes the first, leaving 0.25, which is below 0.35, so
    // index 1 is returned.
    double u = uniform() * sum;
    for (std::size_t k = 0; k < N; ++k) {
      if (u < weights[k]) return k;
      u -= weights[k];
    }
    // Reached only when rounding in the subtractions leaves u at or above the last weight.
    return N - 1;
  }
  template <class T>
  const T& element(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(integer(0, static_cast<long long>(items.size()) - 1))];
  }

 private:
  // k must lie between 1 and 63, since a shift by 64 is undefined; next() uses 7 and 45.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

// One row of the faculty table. Students and filters refer to it by its index, and to a program by
// its index within the row.
struct Faculty {
  const char* name;
  double weight;
  std::vector<const char*> programs;
  // Added to the mean of 3.0 from which a student's GPA is drawn, so 0.2 centres Medicine on 3.2.
  double gpa_offset;
};

// Built once and shared. Row order, row count and program order all decide what a given seed
// produces. make_student holds exactly eight weights, so the row count has to change together with
// that array, and the group filters name Medicine, Law and Music as literals.
const std::vector<Faculty>& faculties() {
  static const std::vector<Faculty> list = {
      {"Arts", 0.18, {"English", "History", "Philosophy", "Fine Arts"}, 0.05},
      {"Science",
       0.20,
       {"Physics", "Chemistry", "Biology", "Mathematics", "Computer Science"},
       0.0},
      {"Engineering", 0.15, {"Civil", "Mechanical", "Electrical", "Chemical Engineering"}, -0.05},
      {"Business", 0.14, {"Accounting", "Finance", "Marketing"}, 0.0},
      {"Medicine", 0.08, {"Medicine", "Nursing", "Pharmacy"}, 0.2},
      {"Law", 0.07, {"Law"}, 0.1},
      {"Education", 0.10, {"Primary Education", "Secondary Education"}, 0.05},
      {"Music", 0.08, {"Music Performance", "Composition"}, 0.0},
  };
  return list;
}

// Runs parallel to region_weights, so both need the same order and length. "Overseas" is also
// compared by its text in make_student and make_groups, and "North" in make_family_groups.
const std::array<const char*, 6> regions = {"North", "South",   "East",
                                            "West",  "Central", "Overseas"};
const std::array<double, 6> region_weights = {0.22, 0.22, 0.20, 0.18, 0.10, 0.08};
// Index k stands for year k + 1, which gives years 1 to 5 with year 5 the rarest.
const std::array<double, 5> year_weights = {0.26, 0.24, 0.22, 0.20, 0.08};
// Filter tests use the positions directly, 0 for 'F' and 2 for 'X', so reordering this list would
// make them disagree with their query texts.
const std::array<const char*, 3> genders = {"F", "M", "X"};
const std::array<double, 3> gender_weights = {0.53, 0.45, 0.02};

// Holds table indices instead of names, which lets filters compare integers; student_file turns
// the indices into text.
struct Student {
  std::size_t faculty = 0;
  std::size_t program = 0;  // index into the faculty's programs
  int year = 1;
  std::size_t region = 0;
  std::size_t gender = 0;
  double gpa = 3.0;
  bool international = false;
  // Negative means unmet need, positive means money to spare; need_of adds up only the negative
  // side.
  double adjusted_excess = 0;
};

// A program index has meaning only together with its faculty: index 0 is English in Arts and
// Physics in Science.
const char* program_name(const Student& s) { return faculties()[s.faculty].programs[s.program]; }

// Draws faculty, program, year, region, international status, gender, GPA and money, in that
// order. Later fields depend on earlier ones: the GPA mean on the faculty, international status on
// the region, and the chance of need on international status.
Student make_student(Random& random) {
  Student s;
  // Copies the table's weights into the fixed-size array pick() takes. The loop runs over the
  // array's length, so a table with fewer than eight rows would be read past its end, and rows
  // beyond the eighth would never get a student.
  std::array<double, 8> weights{};
  for (std::size_t f = 0; f < weights.size(); ++f) weights[f] = faculties()[f].weight;
  s.faculty = random.pick(weights);
  s.program = static_cast<std::size_t>(
      random.integer(0, static_cast<long long>(faculties()[s.faculty].programs.size()) - 1));
  s.year = static_cast<int>(random.pick(year_weights)) + 1;
  s.region = random.pick(region_weights);
  // Nine in ten Overseas students are international, against 3 in 100 elsewhere, so region and
  // status overlap without being the same.
  s.international = random.chance(std::string_view(regions[s.region]) == "Overseas" ? 0.9 : 0.03);
  s.gender = random.pick(gender_weights);
  const double gpa = random.normal(3.0 + faculties()[s.faculty].gpa_offset, 0.45);
  // Rounding to two decimals makes the stored value match the one in the file. A draw of 3.496
  // becomes 3.50 and passes GPA >= 3.5 in the test as well as in the text; unrounded, it would
  // print as 3.50 but fail the test.
  s.gpa = std::round(std::clamp(gpa, 1.0, 4.3) * 100.0) / 100.0;
  // Many students have no need; need has a long tail of large amounts.
  const double need_share = s.international ? 0.35 : 0.55;
  if (random.chance(need_share)) {
    // Rounded to tens and capped at 80,000 before the sign is turned: a draw of 3,456 is stored as
    // -3,460.
    s.adjusted_excess = -std::round(std::min(random.lognormal(3500, 0.9), 80000.0) / 10) * 10;
  } else if (random.chance(0.15)) {
    // This second chance applies only to students without need, so exactly zero falls to about
    // 0.15 x 0.45, or 6.75 %, of domestic students.
    s.adjusted_excess = 0;
  } else {
    s.adjusted_excess = std::round(std::min(random.lognormal(4000, 1.0), 150000.0) / 10) * 10;
  }
  return s;
}

// A selection expression with the same test written as code.
struct Filter {
  std::string text;
  // Must accept the same students as the text does, because the eligible lists come from this
  // function while the files carry only the text. Lambdas have to capture by value, as they
  // outlive the function that made them.
  std::function<bool(const Student&)> test;
  std::string subject;  // a word for the award's name
};

// Puts the text between single quotes without escaping, so a faculty, program or region name must
// not contain a single quote.
std::string quoted(const char* text) { return std::string("'") + text + "'"; }

// Chooses among nine filters with equal chance; the default case is the value 8.
Filter broad_filter(Random& random) {
  switch (random.integer(0, 8)) {
    case 0:
      return {"all", [](const Student&) { return true; }, "General"};
    case 1:
      return {"Year == 1", [](const Student& s) { return s.year == 1; }, "First Year"};
    case 2:
      return {"Year >= 3", [](const Student& s) { return s.year >= 3; }, "Senior"};
    case 3:
      return {"International", [](const Student& s) { return s.international; }, "International"};
    case 4:
      return {"not International and Year <= 2",
              [](const Student& s) { return !s.international && s.year <= 2; }, "Domestic"};
    case 5:
      return {"GPA >= 3.5", [](const Student& s) { return s.gpa >= 3.5; }, "Merit"};
    case 6:
      return {"GPA >= 3.0 and Year >= 2",
              [](const Student& s) { return s.gpa >= 3.0 && s.year >= 2; }, "Achievement"};
    case 7: {
      const std::size_t a = random.pick(region_weights);
      std::size_t b = random.pick(region_weights);
      // Two equal picks would name one region twice, so b moves to the next one, wrapping round:
      // Overseas with Overseas becomes Overseas with North.
      if (b == a) b = (a + 1) % regions.size();
      return {"`Home Region` in [" + quoted(regions[a]) + ", " + quoted(regions[b]) + "]",
              [a, b](const Student& s) { return s.region == a || s.region == b; },
              std::string(regions[a]) + " and " + regions[b]};
    }
    default:
      return {"Gender == 'F'", [](const Student& s) { return s.gender == 0; }, "Women's"};
  }
}

// Ignores the faculty weights, so Law is chosen for an award filter as often as Science although
// it has far fewer students.
std::size_t pick_faculty(Random& random) {
  return static_cast<std::size_t>(
      random.integer(0, static_cast<long long>(faculties().size()) - 1));
}

// Draws the faculty first and then one of five forms. Some forms draw a second faculty, so the
// number of draws used depends on the form.
Filter faculty_filter(Random& random) {
  const std::size_t f = pick_faculty(random);
  const std::string name = faculties()[f].name;
  const std::string is_f = "Faculty == " + quoted(faculties()[f].name);
  switch (random.integer(0, 4)) {
    case 0:
      return {is_f, [f](const Student& s) { return s.faculty == f; }, name};
    case 1:
      return {is_f + " and Year >= 2",
              [f](const Student& s) { return s.faculty == f && s.year >= 2; },
              name + " Upper Year"};
    case 2: {
      std::size_t g = pick_faculty(random);
      // Moves a repeated faculty on to the next row, wrapping from Music back to Arts.
      if (g == f) g = (f + 1) % faculties().size();
      return {is_f + " or Faculty == " + quoted(faculties()[g].name),
              [f, g](const Student& s) { return s.faculty == f || s.faculty == g; },
              name + " and " + faculties()[g].name};
    }
    case 3: {
      std::size_t g = pick_faculty(random);
      // Steps by two here, so Music paired with itself becomes Music with Science; this stays
      // distinct while the table has more than two rows.
      if (g == f) g = (f + 2) % faculties().size();
      return {
          "Faculty in [" + quoted(faculties()[f].name) + ", " + quoted(faculties()[g].name) + "]",
          [f, g](const Student& s) { return s.faculty == f || s.faculty == g; },
          name + " and " + faculties()[g].name + " Joint"};
    }
    default:
      // The comparison is strict in both text and test. A GPA of 330 / 100 is the same double as
      // the literal 3.3, so a student at exactly 3.30 is left out.
      return {is_f + " and GPA > 3.3",
              [f](const Student& s) { return s.faculty == f && s.gpa > 3.3; }, name + " Dean's"};
  }
}

// Draws faculty, program, year and region before choosing the form, even where the form ignores
// some of them. Every call therefore uses the same number of draws, whichever case is taken.
Filter narrow_filter(Random& random) {
  const std::size_t f = pick_faculty(random);
  const std::size_t p = static_cast<std::size_t>(
      random.integer(0, static_cast<long long>(faculties()[f].programs.size()) - 1));
  const char* program = faculties()[f].programs[p];
  const std::string is_p = "Program == " + quoted(program);
  const std::string is_f = "Faculty == " + quoted(faculties()[f].name);
  const int year = static_cast<int>(random.pick(year_weights)) + 1;
  const std::size_t r = random.pick(region_weights);
  // Checks the faculty as well because program indices restart in each one. The query text names
  // only the program, so the two agree only while no program name appears in two faculties.
  auto same_program = [f, p](const Student& s) { return s.faculty == f && s.program == p; };
  switch (random.integer(0, 7)) {
    case 0:
      return {is_p, same_program, program};
    case 1:
      return {is_f + " and Year == " + std::to_string(year),
              [f, year](const Student& s) { return s.faculty == f && s.year == year; },
              std::string(faculties()[f].name) + " Year " + std::to_string(year)};
    case 2:
      return {is_f + " and `Home Region` == " + quoted(regions[r]),
              [f, r](const Student& s) { return s.faculty == f && s.region == r; },
              std::string(regions[r]) + " " + faculties()[f].name};
    case 3:
      return {is_p + " and GPA >= 3.2",
              [same_program](const Student& s) { return same_program(s) && s.gpa >= 3.2; },
              std::string(program) + " Honours"};
    case 4: {
      // Takes the next program of the same faculty, wrapping at the end. Law has a single program,
      // so there q equals p and the test selects the same students as for p alone.
      const std::size_t q = (p + 1) % faculties()[f].programs.size();
      const char* other = faculties()[f].programs[q];
      return {"Program in [" + quoted(program) + ", " + quoted(other) + "]",
              [f, p, q](const Student& s) {
                return s.faculty == f && (s.program == p || s.program == q);
              },
              std::string(program) + " and " + other};
    }
    // The text joins its three conditions with both "and" and "&", and the test requires all
    // three.
    case 5:
      return {
          "`Home Region` == " + quoted(regions[r]) + " and Year == " + std::to_string(year) +
              " & Gender == 'F'",
          [r, year](const Student& s) { return s.region == r && s.year == year && s.gender == 0; },
          std::string(regions[r]) + " Women Year " + std::to_string(year)};
    case 6:
      return {is_f + " and International",
              [f](const Student& s) { return s.faculty == f && s.international; },
              std::string(faculties()[f].name) + " International"};
    default:
      return {is_p + " and Year >= 3",
              [same_program](const Student& s) { return same_program(s) && s.year >= 3; },
              std::string(program) + " Senior"};
  }
}

// Returns zero-based positions in ascending order. Student IDs in the file start at 1, so position
// 0 is S000001.
std::vector<std::size_t> select(const std::vector<Student>& students, const Filter& filter) {
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < students.size(); ++i)
    if (filter.test(students[i])) selected.push_back(i);
  return selected;
}

// A field as the reading rules need it: quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b comes out as "a""b". Most texts are wrapped only
    // for their commas, such as a query with a list in square brackets.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Amounts are whole or half units here; the shortest text that reads back exactly.
std::string number_text(double value) {
  char buffer[40];
  // Whole values below 1e15 print without a point, as 2500 does. Other values get 17 significant
  // digits: a half such as 12.5 stays short because it is exact in binary, but 0.1 would print as
  // 0.10000000000000001, which is why cent amounts go through money_text.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  else
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The student file, each adjusted excess written by excess (whole units or cents).
std::string student_file(const std::vector<Student>& students,
                         std::string (*excess)(double) = number_text) {
  // The columns must stay in the order in which the loop appends them, and their names are the
  // ones the filter texts use; Home Region and Adjusted Excess need backticks there because of the
  // space.
  std::string out =
      "Student ID,Faculty,Program,Year,Home Region,Gender,GPA,International,Adjusted Excess\n";
  out.reserve(students.size() * 72);
  char buffer[64];
  for (std::size_t i = 0; i < students.size(); ++i) {
    const Student& s = students[i];
    // Numbers start at 1 and are padded to six digits, so position 0 becomes S000001; a longer
    // number simply makes the ID wider.
    std::snprintf(buffer, sizeof buffer, "S%06zu,", i + 1);
    out += buffer;
    // Faculty, region and gender are appended without csv_field, so those table entries must stay
    // free of commas, quotes and line ends.
    out += faculties()[s.faculty].name;
    out += ',';
    out += csv_field(program_name(s));
    std::snprintf(buffer, sizeof buffer, ",%d,", s.year);
    out += buffer;
    out += regions[s.region];
    out += ',';
    out += genders[s.gender];
    std::snprintf(buffer, sizeof buffer, ",%.2f,%s,", s.gpa, s.international ? "true" : "false");
    out += buffer;
    // Calls the formatter passed in: number_text for classic instances, excess_text for the other
    // families.
    out += excess(s.adjusted_excess);
    out += '\n';
  }
  return out;
}

// Settles who is eligible first, because the amounts below are scaled to that number. The index
// only supplies the number ending the name, which keeps names distinct even when subjects repeat.
GeneratedAward make_award(Random& random, const std::vector<Student>& students, double narrow_share,
                          std::size_t index) {
  // Draw a filter that selects at least two students (when there are any), a few tries.
  Filter filter;
  std::vector<std::size_t> eligible;
  // Splits what narrow filters leave over, 55 % to broad and the rest to faculty filters. A narrow
  // share of 0.3 gives 0.385 broad and 0.315 faculty; 0.85 gives 0.0825 and 0.0675.
  const double broad_share = (1.0 - narrow_share) * 0.55;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const double u = random.uniform();
    filter = u < narrow_share                 ? narrow_filter(random)
             : u < narrow_share + broad_share ? broad_filter(random)
                                              : faculty_filter(random);
    eligible = select(students, filter);
    // The threshold drops to the number of students when there are fewer than two, so an empty
    // student list accepts the first filter. If all twelve tries fall short, the last filter is
    // kept, possibly with nobody eligible.
    if (eligible.size() >= std::min<std::size_t>(2, students.size())) break;
  }
  GeneratedAward award;
  award.query = filter.text;
  award.eligible = std::move(eligible);
  const double n = static_cast<double>(award.eligible.size());
  if (random.chance(0.6)) {
    static const std::array<double, 4> sizes = {250, 500, 1000, 2500};
    static const std::array<double, 4> weights = {0.25, 0.35, 0.28, 0.12};
    award.discrete = true;
    award.granularity = sizes[random.pick(weights)];
    // Log-uniform between 2 and 200 portions, mostly fewer than the eligible students.
    long long portions = std::llround(std::exp(random.uniform(std::log(2.0), std::log(200.0))));
    // In 95 % of cases the portions are limited to 60 % of the eligible students, but not below 2:
    // ten eligible students allow 6, and three allow 2, since 1.8 is cut to 1.
    if (!random.chance(0.05))
      portions = std::min(portions, std::max(2LL, static_cast<long long>(0.6 * n)));
    award.total = static_cast<double>(portions) * award.granularity;
    // Four portions of 500 give 2,000, which becomes 1,750; divided by 500 that is 3.5, which
    // rounds up to 4 again.
    if (random.chance(0.2)) award.total -= award.granularity / 2;  // the ceiling restores it
    // At most two portions are held back, and only from four or more, so the holdback stays below
    // the total even after half a portion was taken off. The chance is tested first, so its draw
    // is used whatever the portion count.
    if (random.chance(0.2) && portions > 3)
      award.holdback = award.granularity * static_cast<double>(random.integer(1, 2));
    static const char* kinds[] = {"Award", "Scholarship", "Prize", "Entrance Award"};
    award.name =
        filter.subject + " " + kinds[random.integer(0, 3)] + " " + std::to_string(index + 1);
  } else {
    // Allows 100 to 700 per eligible student, rounded to 500 and kept between 1,000 and 500,000.
    // Twelve students at 400 give 4,800, hence 5,000; with nobody eligible n counts as 1 and the
    // lower limit of 1,000 applies.
    award.total = std::clamp(std::round(std::max(n, 1.0) * random.uniform(100, 700) / 500) * 500,
                             1000.0, 500000.0);
    if (!random.chance(0.45)) {
      static const std::array<double, 6> caps = {500, 1000, 1500, 2000, 2500, 5000};
      // The cap is cut to the total, so a 5,000 cap on an award of 1,000 is stored as 1,000.
      award.cap = std::min(caps[static_cast<std::size_t>(random.integer(0, 5))], award.total);
    }
    if (random.chance(0.25))
      award.holdback = std::round(award.total * random.uniform(0.05, 0.15) / 100) * 100;
    static const char* kinds[] = {"Bursary", "Fund", "Grant", "Support Fund"};
    award.name =
        filter.subject + " " + kinds[random.integer(0, 3)] + " " + std::to_string(index + 1);
  }
  return award;
}

// Writes fields in header order. Query and name go through csv_field because queries can hold
// commas, as the region lists do.
std::string award_file(const std::vector<GeneratedAward>& awards) {
  std::string out = "query,name,total,discrete,granularity,holdback,cap\n";
  for (const GeneratedAward& a : awards) {
    out += csv_field(a.query) + ',' + csv_field(a.name) + ',' + number_text(a.total) + ',' +
           (a.discrete ? "true" : "false") + ',' + number_text(a.granularity) + ',' +
           number_text(a.holdback) + ',' + number_text(a.cap) + '\n';
  }
  return out;
}

// The basic-amount groups: three to six overlapping rows, none of whose categories ends empty.
std::vector<GeneratedGroup> make_groups(Random& random, const std::vector<Student>& students) {
  // A possible row; its filter's subject is left empty because groups have no name.
  struct Candidate {
    Filter filter;
    double amount;
  };
  std::vector<Candidate> pool = {
      {{"Year == 1", [](const Student& s) { return s.year == 1; }, ""}, 1000},
      {{"International", [](const Student& s) { return s.international; }, ""}, 1500},
      {{"GPA >= 3.8", [](const Student& s) { return s.gpa >= 3.8; }, ""}, 2000},
      {{"Faculty == 'Medicine' and Year >= 2",
        [](const Student& s) {
          // Wrapping one side in a string_view compares the characters; two plain pointers would
          // be compared by address.
          return faculties()[s.faculty].name == std::string_view("Medicine") && s.year >= 2;
        },
        ""},
       1200},
      {{"`Home Region` == 'Overseas'",
        [](const Student& s) { return regions[s.region] == std::string_view("Overseas"); }, ""},
       800},
      {{"Faculty == 'Music'",
        [](const Student& s) { return faculties()[s.faculty].name == std::string_view("Music"); },
        ""},
       750},
      {{"Year == 5 and GPA >= 3.0", [](const Student& s) { return s.year == 5 && s.gpa >= 3.0; },
        ""},
       1000},
      {{"Gender == 'X' or Year == 4", [](const Student& s) { return s.gender == 2 || s.year == 4; },
        ""},
       500},
  };
  // Shuffle, then keep the first k rows that leave every later-row category non-empty.
  for (std::size_t k = pool.size(); k > 1; --k)
    std::swap(pool[k - 1],
              pool[static_cast<std::size_t>(random.integer(0, static_cast<long long>(k) - 1))]);
  // An upper limit, not a promise: fewer rows come out when candidates select nobody or would
  // empty an earlier category.
  const std::size_t wanted = static_cast<std::size_t>(random.integer(3, 6));
  std::vector<GeneratedGroup> groups;
  // Holds, for each student, the last accepted row that selects them, or 0 when none does. It
  // serves only the check below and is not returned.
  std::vector<std::size_t> category(students.size(), 0);
  for (const Candidate& c : pool) {
    if (groups.size() == wanted) break;
    std::vector<std::size_t> members = select(students, c.filter);
    if (members.empty()) continue;
    // Taking this row must not empty an earlier row's category (row 0 also holds the unselected),
    // since the levelling needs a smallest total in every category.
    std::vector<std::size_t> trial = category;
    // A later row overrides an earlier one. If row 0 selects students 1 and 2 and row 1 selects 2
    // and 3, their categories end as 0, 1 and 1. Had row 1 selected every student, category 0
    // would be empty and the row would be refused.
    for (std::size_t i : members) trial[i] = groups.size();
    bool keeps_all = true;
    for (std::size_t g = 0; g < groups.size() && keeps_all; ++g)
      keeps_all = std::find(trial.begin(), trial.end(), g) != trial.end();
    // The change was made on a copy, so a refused row leaves category as it was and the next
    // candidate starts from the last accepted state.
    if (!keeps_all) continue;
    category = std::move(trial);
    // Keeps every student the query selects, including those whom a later row then moves to
    // another category.
    groups.push_back({c.filter.text, c.amount, std::move(members)});
  }
  return groups;
}

std::string basic_file(const std::vector<GeneratedGroup>& groups) {
  std::string out = "query,amount\n";
  for (const GeneratedGroup& g : groups)
    out += csv_field(g.query) + ',' + number_text(g.amount) + '\n';
  return out;
}

// ---- The families beyond the classic one ---------------------------------------------------

// How a family's institutions are made.
struct Shape {
  // Also enters the family's random seed through generate_family, so renaming a family changes all
  // of its data.
  const char* name;
  const char* description;
  double broad = 0;    // share of awards open to everyone, whole years or every student with need
  double faculty = 0;  // share drawn from faculty-wide filters; the rest are narrow
  // A factor drawn evenly between these two is multiplied by the total need to give the money
  // shared out among the awards.
  double money_low = 0, money_high = 0;  // all award money as a share of all need
  bool cents = false;                    // amounts (need, totals, portions, basic amounts) in cents
  double discrete = 0;                   // share of discrete awards
  // Range of the draw before it is limited to 80 % of the eligible students, so small awards can
  // end below portions_low.
  int portions_low = 1, portions_high = 20;
  double capped = 0;           // share of continuous awards with a cap of 1,000-10,000
  bool basic_amounts = false;  // non-zero basic amounts (2-5 groups of 0-2,500), else all 0
};

// The values are positional and follow the field order of Shape, so a new field belongs at the end
// or in every row. The list is never changed after it is built, so pointers from find_shape stay
// valid until the program ends.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {"campus",
       "broad and narrow awards, money 0.4-0.75 of the need, cents, 1-20 portions, capped pools, "
       "basic amounts",
       0.65, 0.20, 0.6, 0.9, true, 0.5, 1, 20, 0.7, true},
      {"scarce",
       "broad awards, money a quarter of the need, whole units, 20-400 portions, uncapped, no "
       "basic amounts",
       0.55, 0.30, 0.25, 0.3, false, 0.6, 20, 400, 0.0, false},
      {"rich",
       "broad awards, money 1.0-1.3 times the need, cents, 1-20 portions, capped pools, basic "
       "amounts",
       0.55, 0.25, 1.4, 1.9, true, 0.4, 1, 20, 0.8, true},
      {"narrow",
       "mostly narrow awards, money 0.5-0.8 of the need, whole units, 20-400 portions, some caps, "
       "basic amounts",
       0.10, 0.30, 0.5, 0.8, false, 0.6, 20, 400, 0.3, true},
      {"open",
       "awards open to everyone, a year or the needy, money 0.4-0.7 of the need, whole units, 1-20 "
       "portions, no basic amounts",
       0.85, 0.10, 0.4, 0.7, false, 0.5, 1, 20, 0.5, false},
  };
  return list;
}

// Returns null for a name not in the table. That includes "classic", which has no Shape, so
// callers have to deal with it beforehand.
const Shape* find_shape(std::string_view name) {
  for (const Shape& shape : shapes())
    if (name == shape.name) return &shape;
  return nullptr;
}

// Money as the files write it: whole units, or cents with two decimals.
std::string money_text(double value, bool cents) {
  if (!cents) return number_text(value);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text = buffer;
  // Drops the decimals only when both are zero: 1250.00 becomes 1250, while 12.50 keeps its two
  // digits.
  if (text.size() > 3 && text.compare(text.size() - 3, 3, ".00") == 0) text.resize(text.size() - 3);
  return text;
}

// A sum of money in cents (exactly k / 100) or in whole multiples of `unit`.
double money(double value, bool cents, double unit) {
  // In cents the unit plays no part and there is no lower limit, so a small value can round to 0.
  if (cents) return std::round(value * 100.0) / 100.0;
  // A whole amount is at least one unit: with a unit of 50, 1,234 becomes 1,250, and with a unit
  // of 100, 10 becomes 100 instead of 0.
  return std::max(unit, std::round(value / unit) * unit);
}

// Keeps both decimals even on whole values, so -3460 is written as -3460.00.
std::string excess_text(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Need filters: every student with need, or with need over a threshold.
Filter need_filter(Random& random) {
  switch (random.integer(0, 4)) {
    case 0:
      return {"`Adjusted Excess` < 0", [](const Student& s) { return s.adjusted_excess < 0; },
              "Need"};
    case 1: {
      const int year = static_cast<int>(random.integer(1, 4));
      return {"`Adjusted Excess` < 0 and Year == " + std::to_string(year),
              [year](const Student& s) { return s.adjusted_excess < 0 && s.year == year; },
              "Year " + std::to_string(year) + " Need"};
    }
    case 2: {
      // Gives 1,000 to 6,000 in steps of 1,000. The text writes the minus sign in front and the
      // test negates the number, so both compare with the same value.
      const long long threshold = random.integer(1, 6) * 1000;
      return {"`Adjusted Excess` <= -" + std::to_string(threshold),
              [threshold](const Student& s) {
                return s.adjusted_excess <= -static_cast<double>(threshold);
              },
              "High Need"};
    }
    // Unlike the other need filters, this one also takes students whose adjusted excess is exactly
    // zero.
    case 3:
      return {"`Adjusted Excess` <= 0 and not International",
              [](const Student& s) { return s.adjusted_excess <= 0 && !s.international; },
              "Domestic Need"};
    default:
      return {"`Adjusted Excess` < 0 or GPA >= 3.7",
              [](const Student& s) { return s.adjusted_excess < 0 || s.gpa >= 3.7; },
              "Access and Merit"};
  }
}

// Six equally likely outcomes, two of which lead to need_filter, so a third of the wide filters
// depend on need. The default hands over to broad_filter, which makes its own draw.
Filter wide_filter(Random& random) {
  switch (random.integer(0, 5)) {
    case 0:
      return {"all", [](const Student&) { return true; }, "General"};
    case 1: {
      const int year = static_cast<int>(random.integer(1, 4));
      return {"Year == " + std::to_string(year),
              [year](const Student& s) { return s.year == year; }, "Year " + std::to_string(year)};
    }
    case 2:
      return {"Year >= 2", [](const Student& s) { return s.year >= 2; }, "Returning"};
    case 3:
    case 4:
      return need_filter(random);
    default:
      return broad_filter(random);
  }
}

// Adds a need condition in 30 % of calls and otherwise hands over to the classic faculty filters.
Filter family_faculty_filter(Random& random) {
  if (!random.chance(0.3)) return faculty_filter(random);
  const std::size_t f = pick_faculty(random);
  return {"Faculty == " + quoted(faculties()[f].name) + " and `Adjusted Excess` < 0",
          [f](const Student& s) { return s.faculty == f && s.adjusted_excess < 0; },
          std::string(faculties()[f].name) + " Need"};
}

// A quarter of calls combine one program with need above 1,000; the others use the classic narrow
// filters. The bound is strict, so exactly -1000 is left out.
Filter family_narrow_filter(Random& random) {
  if (!random.chance(0.25)) return narrow_filter(random);
  const std::size_t f = pick_faculty(random);
  const std::size_t p = static_cast<std::size_t>(
      random.integer(0, static_cast<long long>(faculties()[f].programs.size()) - 1));
  const char* program = faculties()[f].programs[p];
  return {"Program == " + quoted(program) + " and `Adjusted Excess` < -1000",
          [f, p](const Student& s) {
            return s.faculty == f && s.program == p && s.adjusted_excess < -1000;
          },
          std::string(program) + " Need"};
}

// With cents, moves a non-zero amount by up to 9.99 either way: -3460 with a draw of 457 becomes
// -345543 / 100 = -3455.43. Amounts start as multiples of ten, so the smallest, 10, cannot cross
// zero and need never turns into excess. Zero is left alone, and without cents no extra draw is
// made.
Student make_family_student(Random& random, bool cents) {
  Student s = make_student(random);
  // Exactly the value its two-decimal text reads back as.
  if (cents && s.adjusted_excess != 0)
    s.adjusted_excess =
        (std::round(s.adjusted_excess * 100) + static_cast<double>(random.integer(-999, 999))) /
        100.0;
  return s;
}

// The awards of a family: filters first, then the money shared out by weight.
std::vector<GeneratedAward> make_family_awards(Random& random, const Shape& shape,
                                               const std::vector<Student>& students,
                                               std::size_t count, double total_need) {
  // Subjects and weights wait here between the two passes, since an award's amount depends on the
  // sum of all weights and its name on whether it turns out discrete.
  std::vector<GeneratedAward> awards(count);
  std::vector<std::string> subjects(count);
  std::vector<double> weights(count);
  for (std::size_t a = 0; a < count; ++a) {
    Filter filter;
    std::vector<std::size_t> eligible;
    for (int attempt = 0; attempt < 12; ++attempt) {
      // Below shape.broad means wide, the next shape.faculty means faculty, and the remainder
      // narrow. For 0.65 and 0.20, a draw of 0.7 gives a faculty filter and 0.9 a narrow one.
      const double u = random.uniform();
      filter = u < shape.broad                   ? wide_filter(random)
               : u < shape.broad + shape.faculty ? family_faculty_filter(random)
                                                 : family_narrow_filter(random);
      eligible = select(students, filter);
      if (eligible.size() >= std::min<std::size_t>(2, students.size())) break;
    }
    awards[a].query = filter.text;
    awards[a].eligible = std::move(eligible);
    subjects[a] = filter.subject;
    // Broad awards tend to be the large ones, but not in proportion to their reach.
    weights[a] =
        std::sqrt(static_cast<double>(std::max<std::size_t>(awards[a].eligible.size(), 1))) *
        random.lognormal(1.0, 0.7);
  }
  // The square root in each weight damps reach: 400 eligible students count 20 and 100 count 10,
  // so four times the reach brings about twice the money before the random factor. An award
  // without eligible students counts as 1 and still gets a share.
  double weight_sum = 0;
  for (double w : weights) weight_sum += w;
  // A need below 1,000 is treated as 1,000, so awards still receive money when no student has
  // need.
  const double all_money =
      std::max(total_need, 1000.0) * random.uniform(shape.money_low, shape.money_high);
  for (std::size_t a = 0; a < count; ++a) {
    GeneratedAward& award = awards[a];
    const double n = static_cast<double>(award.eligible.size());
    const double share = all_money * weights[a] / std::max(weight_sum, 1e-9);
    if (random.chance(shape.discrete)) {
      award.discrete = true;
      // The logarithmic scale makes small counts more common than large ones. Adding 0.49 to the
      // upper end gives the top value its full rounding range: 20.49 still rounds to 20, whereas
      // stopping at 20 would leave it only 19.5 to 20.
      long long portions = std::llround(
          std::exp(random.uniform(std::log(static_cast<double>(shape.portions_low)),
                                  std::log(static_cast<double>(shape.portions_high) + 0.49))));
      // Limits the count to 80 % of the eligible students: ten allow 8 portions, and with none the
      // count is still 1.
      portions = std::clamp<long long>(portions, 1, std::max<long long>(1, std::llround(0.8 * n)));
      // A share of 12,000 in 16 portions gives 750 each. Where the limits of 100 and 10,000 or the
      // rounding to 50 take effect, the award's total moves away from its share.
      award.granularity =
          money(std::clamp(share / static_cast<double>(portions), 100.0, 10000.0), shape.cents, 50);
      // Computed from the rounded portion so that the total is a whole number of portions;
      // rounding again removes the binary error of multiplying cents.
      award.total = money(static_cast<double>(portions) * award.granularity, shape.cents, 1);
      // One portion is held back, and only from awards of at least four.
      if (random.chance(0.15) && portions > 3) award.holdback = award.granularity;
      static const char* kinds[] = {"Award", "Scholarship", "Prize", "Entrance Award"};
      award.name = subjects[a] + " " + kinds[random.integer(0, 3)] + " " + std::to_string(a + 1);
    } else {
      // A continuous award gets at least 500, rounded to hundreds when the family uses whole
      // units.
      award.total = money(std::max(share, 500.0), shape.cents, 100);
      // Draws 1,000 to 10,000 in steps of 100, then cuts the cap to the award's total.
      if (random.chance(shape.capped))
        award.cap = std::min(static_cast<double>(random.integer(10, 100) * 100), award.total);
      if (random.chance(0.2))
        award.holdback = money(award.total * random.uniform(0.05, 0.15), shape.cents, 100);
      // Keeps the rule that something is left to give out after the holdback. The unit of 100 in
      // money() can lift a small holdback: 5 % of 500 is 25, which becomes 100.
      if (award.holdback >= award.total) award.holdback = 0;
      static const char* kinds[] = {"Bursary", "Fund", "Grant", "Support Fund"};
      award.name = subjects[a] + " " + kinds[random.integer(0, 3)] + " " + std::to_string(a + 1);
    }
  }
  return awards;
}

std::string family_award_file(const std::vector<GeneratedAward>& awards, bool cents) {
  std::string out = "query,name,total,discrete,granularity,holdback,cap\n";
  for (const GeneratedAward& a : awards) {
    out += csv_field(a.query) + ',' + csv_field(a.name) + ',' + money_text(a.total, cents) + ',' +
           (a.discrete ? "true" : "false") + ',' + money_text(a.granularity, cents) + ',' +
           money_text(a.holdback, cents) + ',' + money_text(a.cap, cents) + '\n';
  }
  return out;
}

// Two to five overlapping basic-amount rows of 0-2,500 (all 0 without basic amounts), none of
// whose categories ends empty.
std::vector<GeneratedGroup> make_family_groups(Random& random, const Shape& shape,
                                               const std::vector<Student>& students) {
  // Each text and test must select the same students here too. The order matters only as the start
  // of the shuffle below, but changing it still changes what a seed gives.
  std::vector<Filter> pool = {
      {"Year == 1", [](const Student& s) { return s.year == 1; }, ""},
      {"International", [](const Student& s) { return s.international; }, ""},
      {"GPA >= 3.5", [](const Student& s) { return s.gpa >= 3.5; }, ""},
      {"`Adjusted Excess` < -5000", [](const Student& s) { return s.adjusted_excess < -5000; }, ""},
      {"Year >= 4", [](const Student& s) { return s.year >= 4; }, ""},
      {"Faculty in ['Medicine', 'Law']",
       [](const Student& s) {
         const std::string_view f = faculties()[s.faculty].name;
         return f == "Medicine" || f == "Law";
       },
       ""},
      {"`Home Region` == 'North' or Gender == 'X'",
       [](const Student& s) {
         return regions[s.region] == std::string_view("North") || s.gender == 2;
       },
       ""},
      {"Gender == 'F' and Year <= 2", [](const Student& s) { return s.gender == 0 && s.year <= 2; },
       ""},
  };
  for (std::size_t k = pool.size(); k > 1; --k)
    std::swap(pool[k - 1],
              pool[static_cast<std::size_t>(random.integer(0, static_cast<long long>(k) - 1))]);
  // Two to five rows are aimed at; as in make_groups, refused candidates can leave fewer.
  const std::size_t wanted = static_cast<std::size_t>(random.integer(2, 5));
  std::vector<GeneratedGroup> groups;
  std::vector<std::size_t> category(students.size(), 0);
  for (const Filter& filter : pool) {
    if (groups.size() == wanted) break;
    std::vector<std::size_t> members = select(students, filter);
    if (members.empty()) continue;
    // Tries the row on a copy under the same rule as make_groups: later rows win, and each earlier
    // category must keep at least one student.
    std::vector<std::size_t> trial = category;
    for (std::size_t i : members) trial[i] = groups.size();
    bool keeps_all = true;
    for (std::size_t g = 0; g < groups.size() && keeps_all; ++g)
      keeps_all = std::find(trial.begin(), trial.end(), g) != trial.end();
    if (!keeps_all) continue;
    category = std::move(trial);
    // Drawn even when the family has no basic amounts; its rows then still appear, with amount 0.
    const double drawn = random.uniform(0, 2500);
    // A draw of 1,234.567 becomes 1,234.57 in cents, or 1,250 as a multiple of 50 in whole units.
    const double amount = !shape.basic_amounts ? 0
                          : shape.cents        ? std::round(drawn * 100) / 100
                                               : std::round(drawn / 50) * 50;
    groups.push_back({filter.text, amount, std::move(members)});
  }
  return groups;
}

std::string family_basic_file(const std::vector<GeneratedGroup>& groups, bool cents) {
  std::string out = "query,amount\n";
  for (const GeneratedGroup& g : groups)
    out += csv_field(g.query) + ',' + money_text(g.amount, cents) + '\n';
  return out;
}

// Adds up the negative amounts as positive need and ignores the rest: -3000, 500 and 0 give 3000.
// Students with excess do not offset those with need.
double need_of(const std::vector<double>& excess) {
  double need = 0;
  for (double e : excess) need += std::max(0.0, -e);
  return need;
}

Instance generate_family(const Shape& shape, const InstanceSize& size, std::uint64_t seed) {
  Instance instance;
  instance.family = shape.name;
  instance.size = size;
  instance.seed = seed;
  // Turns the name into a number, each character multiplying the value so far by 131, so different
  // families with the same size and seed start from different streams. Overflow wraps, which
  // unsigned arithmetic defines.
  std::uint64_t family_key = 0;
  for (const char* c = shape.name; *c; ++c)
    family_key = family_key * 131 + static_cast<unsigned char>(*c);
  // Size and family go into the seed as well, so 300x12 is not just the first part of a larger
  // instance with the same seed. Changing any constant here changes every family file.
  Random random(seed * 0x2545F4914F6CDD1DULL + size.students * 131 + size.awards +
                family_key * 0x9E3779B97F4A7C15ULL);
  std::vector<Student> students;
  students.reserve(size.students);
  for (std::size_t i = 0; i < size.students; ++i)
    students.push_back(make_family_student(random, shape.cents));
  for (const Student& s : students) instance.adjusted_excess.push_back(s.adjusted_excess);
  instance.total_need = need_of(instance.adjusted_excess);
  // Needs total_need from the line above, because the award money is a multiple of it.
  instance.awards = make_family_awards(random, shape, students, size.awards, instance.total_need);
  for (const GeneratedAward& a : instance.awards) {
    instance.eligible_pairs += a.eligible.size();
    instance.total_money += a.total;
  }
  // Draws from the same stream after the awards, so a change in how awards are drawn also changes
  // the groups.
  instance.groups = make_family_groups(random, shape, students);
  // Every family gets two decimals in this column, even those whose other amounts are in whole
  // units.
  instance.student_csv = student_file(students, excess_text);
  instance.award_csv = family_award_file(instance.awards, shape.cents);
  instance.basic_csv = family_basic_file(instance.groups, shape.cents);
  return instance;
}

// Replaces the whole content of an existing file, and throws if it cannot be opened or written.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps each line end a single \n on platforms that would otherwise expand it, so
  // the files are the same byte for byte.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffer, so an error that appears only then, such as a
  // full disk, is still seen.
  out.close();
  if (!out) throw std::runtime_error("Cannot write \"" + path.string() + "\"");
}

}  // namespace

// Resolves the named sizes first and then reads <students>x<awards>. The last value is the narrow
// share, which only the classic family's make_award uses; the others take their shares from their
// Shape.
InstanceSize instance_size(std::string_view name) {
  if (name == "T") return {"T", 60, 5, 0.3};
  if (name == "S") return {"S", 500, 10, 0.3};
  if (name == "M") return {"M", 2000, 40, 0.3};
  if (name == "L") return {"L", 10000, 150, 0.3};
  if (name == "XL") return {"XL", 20000, 500, 0.85};
  if (name == "XXL") return {"XXL", 50000, 2000, 0.85};
  // The conditions after this ask for text on both sides of the x. Without them an empty side
  // would pass the digit check, since all_of is true for an empty range, and fail later in stoul.
  const std::size_t x = name.find('x');
  if (x != std::string_view::npos && x > 0 && x + 1 < name.size()) {
    const std::string students(name.substr(0, x));
    const std::string awards(name.substr(x + 1));
    const bool digits = std::all_of(students.begin(), students.end(), ::isdigit) &&
                        std::all_of(awards.begin(), awards.end(), ::isdigit);
    if (digits) {
      // A number too large for the type throws out_of_range here, which is also a std::exception.
      const std::size_t n = std::stoul(students);
      const std::size_t m = std::stoul(awards);
      // Above a million student-award pairs the classic family turns mostly to narrow awards, as
      // XL and XXL do; 300x12 has 3,600 pairs and gets 0.3.
      return {std::string(name), n, m, n * m > 1000000 ? 0.85 : 0.3};
    }
  }
  throw std::invalid_argument("Unknown instance size \"" + std::string(name) +
                              "\": use T, S, M, L, XL, XXL or <students>x<awards> such as 300x12");
}

// Filled on the first call from shapes(), with "classic" in front, so a new Shape appears in the
// usage text and in error messages without further changes.
const std::vector<std::string>& family_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"classic"};
    for (const Shape& shape : shapes()) list.push_back(shape.name);
    return list;
  }();
  return names;
}

// Also serves as the check on a family name, since it throws for an unknown one and lists the
// accepted names.
std::string family_description(std::string_view family) {
  if (family == "classic")
    return "the first generator's institutions: mostly faculty and narrow awards, whole units";
  if (const Shape* shape = find_shape(family)) return shape->description;
  std::string known;
  for (const std::string& name : family_names()) known += (known.empty() ? "" : ", ") + name;
  throw std::invalid_argument("Unknown instance family \"" + std::string(family) + "\": use " +
                              known);
}

Instance generate_instance(std::string_view family, const InstanceSize& size, std::uint64_t seed) {
  if (family == "classic") return generate_instance(size, seed);
  const Shape* shape = find_shape(family);
  // Does not return for an unknown name, which is what makes the dereference below valid. This
  // holds because family_description accepts only "classic", dealt with above, and the names
  // find_shape knows.
  if (shape == nullptr) family_description(family);  // throws, naming the families
  return generate_family(*shape, size, seed);
}

// The classic path. The order of students, awards and groups is part of what a seed means, while
// need_of and the CSV functions draw nothing and may run at any later point.
Instance generate_instance(const InstanceSize& size, std::uint64_t seed) {
  Instance instance;
  instance.family = "classic";
  instance.size = size;
  instance.seed = seed;
  // Same mix as in generate_family but without the family key; adding one would change every
  // classic instance.
  Random random(seed * 0x2545F4914F6CDD1DULL + size.students * 131 + size.awards);
  std::vector<Student> students;
  students.reserve(size.students);
  for (std::size_t i = 0; i < size.students; ++i) students.push_back(make_student(random));
  for (const Student& s : students) instance.adjusted_excess.push_back(s.adjusted_excess);
  for (std::size_t a = 0; a < size.awards; ++a) {
    instance.awards.push_back(make_award(random, students, size.narrow_share, a));
    instance.eligible_pairs += instance.awards.back().eligible.size();
  }
  // Must come after the awards, as it continues their random stream.
  instance.groups = make_groups(random, students);
  instance.total_need = need_of(instance.adjusted_excess);
  for (const GeneratedAward& a : instance.awards) instance.total_money += a.total;
  instance.student_csv = student_file(students);
  instance.award_csv = award_file(instance.awards);
  instance.basic_csv = basic_file(instance.groups);
  return instance;
}

// Writes the three prepared texts and returns their paths. The files go out one after another, so
// a failure at the second leaves the first in place.
InstanceFiles write_instance(const Instance& instance, const std::string& dir) {
  std::error_code error;
  // Creates missing parent folders too. A folder that already exists is not an error, so a rerun
  // overwrites its files.
  std::filesystem::create_directories(dir, error);
  if (error)
    throw std::runtime_error("Cannot create the folder \"" + dir + "\": " + error.message());
  const std::filesystem::path folder(dir);
  InstanceFiles files{(folder / "students.csv").string(), (folder / "awards.csv").string(),
                      (folder / "basic.csv").string()};
  write_file(files.students, instance.student_csv);
  write_file(files.awards, instance.award_csv);
  write_file(files.basic, instance.basic_csv);
  return files;
}

}  // namespace bursary::bench
