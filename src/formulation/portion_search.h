#pragma once

// The search behind the reduced programme's proposed solutions (docs/model.md, "The proposed
// solutions"): from one vector of values, portions rounded where the values put them, pool money
// balanced, then portions moved one at a time, swapped between two students or passed along a
// chain of three while that lowers the deviation. Each step is a method of its own, so that it
// can be run and tested alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

namespace bursary {

/// The search's limits and weights, with the values the proposals use.
struct PortionSearchSettings {
  /// A floor missed by one unit weighs as much as this much deviation, so that no move trades a
  /// floor for a smaller deviation.
  double floor_weight = 1e6;
  /// A move or exchange is taken only when it lowers the objective by more than this.
  double least_gain = 1e-7;
  /// Rounds over every award at most; the search ends far earlier as a rule, and this bounds its
  /// time on any input.
  int rounds = 20;
  /// Rounds at most when the money given back is handed on (moves alone): it finds more moves,
  /// each scanning an award, and its first rounds find most of what it gains.
  int passing_rounds = 2;
  /// Moves per award and round at most: this many times (portions + 1).
  long long moves_per_portion = 4;
  /// Scans for exchanges per round at most.
  int exchange_scans = 4;
  /// Pivots reckoned per scan at most: this many times the number of eligible pairs.
  long long exchange_work = 32;
};

/// The programme the search works on, as plain numbers. Students are 0 .. targets.size() - 1.
/// The spans refer to storage that must outlive the search.
struct PortionProblem {
  /// Per student: its target, its floor (at least 0), and 1 when it is pooled (its floor is
  /// then kept by its pool's shared money, not by its own total).
  std::span<const double> targets;
  std::vector<double> floors;
  std::span<const std::uint8_t> pooled;
  /// Per discrete award: its portion size, its number of portions, and how many folded students
  /// are eligible for it.
  std::vector<double> sizes;
  std::vector<long long> portions;
  std::vector<long long> folded;
  /// Portion entries, award-major: award d owns [entry_start[d], entry_start[d+1]), each with its
  /// student (ascending), 1 when a floor holds the portion, and 1 when the student may have it.
  std::span<const std::size_t> entry_start;
  std::span<const std::uint32_t> entry_student;
  std::vector<std::uint8_t> held, allowed;
  /// Per pool: its money, its entries [pool_start[p], pool_start[p+1]) with their students and
  /// bounds, and the bounds of the money its pooled students share (when it has such money).
  std::vector<double> money;
  std::span<const std::size_t> pool_start;
  std::span<const std::uint32_t> pool_student;
  std::vector<double> pool_lower, pool_upper;
  std::vector<std::uint8_t> has_shared;
  std::vector<double> shared_lower, shared_upper;
};

/// The values a search starts from, each within its bounds.
struct PortionStart {
  /// Per portion entry: how much of the portion the values give the student.
  std::vector<double> shares;
  /// Per pool entry, and per pool the shared money (0 without).
  std::vector<double> pool_money;
  std::vector<double> shared;
  /// Per discrete award: the count of folded portions, rounded.
  std::vector<long long> folded_counts;
};

/// Where the search stands: the solution it builds.
struct PortionState {
  /// Per portion entry: 1 when the student has the portion.
  std::vector<std::uint8_t> take;
  /// Per discrete award: the portions that go to folded students.
  std::vector<long long> counts;
  /// Per pool entry the money given, per pool the shared money and what is left.
  std::vector<double> pool_money;
  std::vector<double> shared;
  std::vector<double> left;
  /// Per student: what it receives in all (portions and pool money, not shared money).
  std::vector<double> total;
};

/// One search over one problem. The steps run in the order docs/model.md gives them; run() runs
/// them all. Every step keeps each pool within its money and every portion with an eligible
/// student, and lowers (or keeps) the objective: sum |total - target| plus floor_weight per unit
/// of floor missed.
class PortionSearch {
 public:
  /// A search over problem; must_end (when given) is polled between moves and scans, and once it
  /// says so every step leaves off where it is.
  PortionSearch(const PortionProblem& problem, const PortionSearchSettings& settings = {},
                std::function<bool()> must_end = {});

  /// Every step in turn; false when the values cannot be rounded, a floor is missed at the end
  /// or must_end cut the search short (state() then holds no solution). With pass_on, the moves
  /// reckon the pool money a receiver gives back as taken up by the students of its pools still
  /// short of their level, and hand it on to them (without, it stays in the pool until step 3);
  /// then at most passing_rounds rounds, of moves alone.
  bool run(const PortionStart& start, bool pass_on = false);

  /// Step 1: pool money as the start has it; a pool over its money takes back from its last
  /// students first. False when that leaves it over.
  bool start_from(const PortionStart& start);
  /// Step 2: each award's portions rounded, largest sizes first: the folded count as the start
  /// has it, the other portions to the students the start gives most of the award (held ones
  /// first, then those whose deviation the portion lowers most). False when the award has more
  /// portions than candidates, or more held than portions.
  bool round(const PortionStart& start);
  /// Step 3: money beyond each student's level back to its pools, then pool money taken up
  /// towards floors, then towards levels, the pooled students' shared money last.
  void balance();
  /// Step 4, one round: per award, the best moves of one portion from a student who has it to
  /// one who does not (a folded student standing for the count), while they lower the objective.
  /// Whether one was taken.
  bool move();
  /// Step 5, up to exchange_scans scans: swaps and chains, the best first. Whether one was taken.
  bool exchange();
  /// Step 5 with swaps alone (one portion of a larger award for one of a smaller between two
  /// students, either possibly folded), one scan. Whether one was taken.
  bool swap();
  /// Step 5 with chains alone (a pivot gives one award and receives another, a third student
  /// giving it that one and a fourth receiving its own), one scan. Whether one was taken.
  bool chain();
  /// Step 6: whether every student who is not pooled has its floor.
  bool keeps_floors() const;

  const PortionState& state() const { return state_; }
  /// The objective of the state, but for a constant: every student's part, plus the portions
  /// and shared money that go to folded and pooled students.
  double deviation() const;
  /// The same objective at a start's values as they are, portions in part included: at a
  /// relaxation's values, about what the relaxation makes of it.
  double deviation_of(const PortionStart& start) const;

 private:
  static constexpr std::size_t kFolded = static_cast<std::size_t>(-1);
  // The best pivot of a pair of awards: the entries it gives and receives, and the change.
  struct Pivot {
    std::size_t give = kFolded, receive = kFolded;
    double change = 0;
    bool found = false;
  };
  // A student who gives or receives a portion at a chain's end (or a folded one).
  struct End {
    std::size_t entry = kFolded;
    double change = 0;
    bool found = false;
  };
  // The two best ends of an award.
  struct Ends {
    End first, second;
    void offer(std::size_t entry, double change);
  };
  struct Exchange {
    double change;
    bool chain;
    std::size_t pair;
  };

  std::size_t num_students() const { return problem_.targets.size(); }
  // Whether must_end has said the search must end (asked once more while it has not).
  bool cut_short();
  double level(std::size_t i) const;
  double cost(std::size_t i, double total) const;
  double size_of(std::size_t entry) const { return problem_.sizes[award_of_[entry]]; }
  bool held_free(std::size_t k) const { return state_.take[k] && !problem_.held[k]; }
  bool open_to(std::size_t k) const { return !state_.take[k] && problem_.allowed[k]; }

  // Pool money: given back beyond a student's level, taken up towards an aim, and what could be.
  void give_back(std::size_t i);
  void take_up(std::size_t i, double aim);
  double can_take(std::size_t i) const;
  double can_give_back(std::size_t i) const;
  // The change of a student's part of the objective when its total moves by this much.
  double shift_by(std::size_t i, double change, double back, double taken) const;
  double receive(std::size_t i, double size) const;
  double lose(std::size_t i, double size) const;
  // What the other students of a receiver's pools are still short of, kept per pool; the part
  // of the money the receiver would give back that they can surely take up; and handing the
  // money given back on to them.
  double shortfall(std::size_t i) const;
  void count_short();
  void recount(std::size_t i);
  double passed_on(std::size_t i, double size) const;
  void pass_on(std::size_t i);
  void raise(std::size_t i, double amount);
  void lower(std::size_t i, double amount);
  // One award's moves within a round.
  bool move_award(std::size_t d);

  // The exchanges of step 5.
  bool scan(bool swaps, bool chains);
  void find_pivots();
  void reckon(Pivot& pivot) const;
  double best_swap(std::size_t large, std::size_t small, Pivot& down, Pivot& up) const;
  Ends givers(std::size_t d) const;
  Ends receivers(std::size_t d) const;
  Ends again(const Ends& ends, std::size_t d, bool giving) const;
  bool share_pool(std::size_t i, std::size_t j) const;
  double best_chain(const Pivot& pivot, const Ends& from, const Ends& to, End& giver,
                    End& receiver) const;
  void turn(const Pivot& pivot);
  void settle(const Pivot& pivot);
  bool take_swap(std::size_t pair);
  bool take_chain(std::size_t pair);

  const PortionProblem& problem_;
  PortionSearchSettings settings_;
  std::function<bool()> must_end_;
  bool cut_short_ = false;
  PortionState state_;
  // Awards by portion size, largest first; per pool entry its pool; per student its pool
  // entries and its portion entries; per portion entry its award.
  std::vector<std::size_t> order_;
  std::vector<std::uint32_t> pool_of_;
  std::vector<std::size_t> entry_start_, entries_;
  std::vector<std::uint32_t> award_of_;
  std::vector<std::size_t> own_start_, own_;
  // Scratch of the exchanges: the best pivot of each pair of awards (award_of give * awards +
  // award_of receive) and the pairs found, the two best ends of each award, what each student
  // could give back and take up as a scan found it, and the exchanges listed.
  std::vector<Pivot> pivots_;
  std::vector<std::size_t> touched_;
  std::vector<Ends> giver_ends_, receiver_ends_;
  std::vector<double> back_of_, taken_of_;
  std::vector<Exchange> exchanges_;
  // Per pool what its students are still short of (within their caps), each pool entry's part
  // of it, and per pool its entries with a part, in order.
  std::vector<double> short_of_pool_, short_of_entry_;
  std::vector<std::set<std::size_t>> short_entries_;
  // Per student, how many of its pool entries give it money.
  std::vector<std::uint32_t> holding_;
  bool passing_on_ = false;
};

}  // namespace bursary
