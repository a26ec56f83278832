// bursary-generate [FAMILY] SIZE SEED DIR: writes a seeded benchmark instance (students.csv,
// awards.csv, basic.csv) into DIR; without FAMILY, the classic family's.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "generate.h"

// Takes FAMILY as an optional first argument, so SIZE, SEED and DIR are found by counting from the
// end of the list. A wrong argument count prints the usage and returns 2; an exception from
// parsing, generating or writing is reported on stderr and returns 1.
int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: bursary-generate [FAMILY] SIZE SEED DIR\n"
                 "  FAMILY  the kind of institution (default classic):\n");
    for (const std::string& family : bursary::bench::family_names())
      std::fprintf(stderr, "            %-8s %s\n", family.c_str(),
                   bursary::bench::family_description(family).c_str());
    std::fprintf(stderr,
                 "  SIZE    T, S, M, L, XL, XXL or <students>x<awards> such as 300x12\n"
                 "  SEED    a whole number; the same family, size and seed give the same files\n"
                 "  DIR     the folder to write students.csv, awards.csv and basic.csv into\n");
    return 2;
  }
  try {
    char** rest = argc == 5 ? argv + 2 : argv + 1;  // SIZE SEED DIR
    const std::string family = argc == 5 ? argv[1] : "classic";
    // The returned text is dropped, since only the exception matters here. Checking first means a
    // mistyped family is reported before the size and seed are parsed.
    bursary::bench::family_description(family);  // rejects an unknown family
    const bursary::bench::InstanceSize size = bursary::bench::instance_size(rest[0]);
    // Text that does not start with a number, or a value too large for the type, throws and ends
    // in the catch below.
    const std::uint64_t seed = std::stoull(rest[1]);
    const bursary::bench::Instance instance = bursary::bench::generate_instance(family, size, seed);
    const bursary::bench::InstanceFiles files = bursary::bench::write_instance(instance, rest[2]);
    // Both divisors are held at 1 or more, so an instance with no students, no awards or no need
    // still prints finite figures.
    std::printf(
        "%s %s: %zu students, %zu awards, %zu eligible pairs (%.0f %%), %zu basic-amount groups, "
        "award money %.2f of the need\n",
        instance.family.c_str(), size.name.c_str(), size.students, size.awards,
        instance.eligible_pairs,
        100.0 * static_cast<double>(instance.eligible_pairs) /
            static_cast<double>(std::max<std::size_t>(size.students * size.awards, 1)),
        instance.groups.size(), instance.total_money / std::max(instance.total_need, 1.0));
    std::printf("  %s\n  %s\n  %s\n", files.students.c_str(), files.awards.c_str(),
                files.basic.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bursary-generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
