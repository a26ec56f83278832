#pragma once

// The exit statuses of bursary-cli, one per kind of ending, for the run and for compare.

namespace bursary::exit_status {

inline constexpr int done = 0;
inline constexpr int input_error = 1;
inline constexpr int usage = 2;
inline constexpr int not_optimal = 3;
inline constexpr int other_failure = 4;

}  // namespace bursary::exit_status
