// --help and --version, the two options every program of the package
// answers: the program's usage on standard output, or its name and the
// package's version, each with exit code 0.
#pragma once

#include <optional>
#include <string_view>

namespace pc {

// The package's name as the programs give it, and its version (from the build).
extern const std::string_view kPackageTitle;
extern const std::string_view kPackageVersion;

// When the only argument is --help (or -h) or --version: writes the answer
// and returns 0; otherwise nullopt, and the program reads its arguments as
// usual (a door's node number).
std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view name, std::string_view help);

}  // namespace pc
