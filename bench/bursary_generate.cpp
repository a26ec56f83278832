// bursary-generate SIZE SEED DIR: writes a seeded benchmark instance (students.csv, awards.csv,
// basic.csv) into DIR.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "generate.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: bursary-generate SIZE SEED DIR\n"
                 "  SIZE  T, S, M, L, XL or <students>x<awards> such as 300x12\n"
                 "  SEED  a whole number; the same size and seed give the same files\n"
                 "  DIR   the folder to write students.csv, awards.csv and basic.csv into\n");
    return 2;
  }
  try {
    const bursary::bench::InstanceSize size = bursary::bench::instance_size(argv[1]);
    const std::uint64_t seed = std::stoull(argv[2]);
    const bursary::bench::Instance instance = bursary::bench::generate_instance(size, seed);
    const bursary::bench::InstanceFiles files = bursary::bench::write_instance(instance, argv[3]);
    std::printf("%s: %zu students, %zu awards, %zu eligible pairs, %zu basic-amount groups\n",
                size.name.c_str(), size.students, size.awards, instance.eligible_pairs,
                instance.groups.size());
    std::printf("  %s\n  %s\n  %s\n", files.students.c_str(), files.awards.c_str(),
                files.basic.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bursary-generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
