// Checks of single option values, in the words every host uses. Each
// returns the reason a value is refused, or an empty string when it is
// fine; the option parser puts the option's name in front.
#pragma once

#include <string>

namespace mvcli {

// -k: a whole number from 1 to p. The number of variables is not known
// until the table is read, so it is named, not given.
std::string k_refusal(const std::string& value);

// --maxiter: a whole number from 1 to the largest 32-bit integer, in the
// words the Python and R packages use.
std::string maxiter_refusal(const std::string& value);

// An output option given an empty path would be silently ignored.
// `directory`: the option names a directory (--csv), not a file.
std::string empty_path_refusal(const std::string& value, bool directory);

}  // namespace mvcli
