#pragma once

// Small random instances of a pass for the randomised tests: a deterministic generator (the
// same cases on every platform) and awards over a few students with overlapping eligibility.

#include <cstdint>
#include <string>
#include <vector>

#include "model/award.h"

namespace bursary::testing_support {

// A small deterministic generator for the randomised cases (the same cases on every platform).
class Random {
 public:
  explicit Random(std::uint64_t seed)
      : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  long long integer(long long lo, long long hi) {
    return lo + static_cast<long long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return uniform() < p; }
  template <class T>
  T pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(integer(0, static_cast<long long>(items.size()) - 1))];
  }

 private:
  std::uint64_t state_;
};

// One random small instance: awards over a few students with overlapping eligibility.
struct Instance {
  std::size_t students = 0;
  std::vector<Award> awards;
  std::vector<double> targets;
  std::vector<double> floors;
  bool has_floors = false;
};

inline Instance random_instance(std::uint64_t seed) {
  Random random(seed);
  Instance instance;
  instance.students = static_cast<std::size_t>(random.integer(3, 12));
  const std::size_t n = instance.students;
  const long long num_awards = random.integer(1, 5);
  for (long long a = 0; a < num_awards; ++a) {
    std::vector<double> eligible(n, 0.0);
    const double share = random.pick(std::vector<double>{0.2, 0.5, 0.8, 1.0});
    for (std::size_t i = 0; i < n; ++i) eligible[i] = random.chance(share) ? 1.0 : 0.0;
    // A name repeated now and then: only the later award of that kind takes part.
    const std::string name = random.chance(0.1) && a > 0 ? "award 0" : "award " + std::to_string(a);
    if (random.chance(0.55)) {
      const double size = random.pick(std::vector<double>{250, 500, 1000, 300});
      const double portions = static_cast<double>(random.integer(1, 6));
      const double total = size * portions - (portions > 1 && random.chance(0.2) ? size / 2 : 0);
      // Now and then a holdback larger than the total: no portions, or a negative count.
      const double holdback = random.chance(0.08)
                                  ? total + size * static_cast<double>(random.integer(0, 2))
                              : random.chance(0.2) ? size
                                                   : 0;
      instance.awards.emplace_back(name, eligible, total, true, size, holdback, 0);
    } else {
      const double total = static_cast<double>(random.integer(2, 40)) * 100;
      const double cap = random.chance(0.4)
                             ? 0
                             : std::min(total, static_cast<double>(random.integer(1, 10)) * 100);
      const double holdback = random.chance(0.05) ? total + 100 : random.chance(0.2) ? 100 : 0;
      instance.awards.emplace_back(name, eligible, total, false, 0, holdback,
                                   random.chance(0.04) ? -100 : cap);
    }
  }
  instance.targets.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = random.uniform();
    instance.targets[i] = u < 0.35  ? 0
                          : u < 0.4 ? -static_cast<double>(random.integer(1, 5)) * 100
                                    : static_cast<double>(random.integer(1, 40)) * 50;
  }
  instance.has_floors = random.chance(0.5);
  if (instance.has_floors) {
    instance.floors.resize(n);
    const double level = random.pick(std::vector<double>{0, 250, 500, 800, 1500, 4000});
    for (std::size_t i = 0; i < n; ++i)
      instance.floors[i] = random.chance(0.5) ? 0 : random.chance(0.7) ? level : -100;
  }
  return instance;
}

}  // namespace bursary::testing_support
