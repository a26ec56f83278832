#pragma once

// bursary-cli compare: two result sets, or two policies run against one student file, compared.

namespace bursary {

/// Runs `bursary-cli compare` with the arguments after the word "compare" (argv[0] is the
/// program); returns the exit status.
int compare_command(int argc, char** argv);

}  // namespace bursary
