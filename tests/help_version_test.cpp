// --help and --version of every program of the package, as a sysop types
// them: the usage on one screen, the name and the build's version, exit 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/program_runner.h"

namespace {

struct Program {
    const char* name;
    const char* binary;
};
const Program kPrograms[] = {
    {"uldesc", DOORS_ULDESC},   {"diztidy", DOORS_DIZTIDY}, {"doorwire", DOORS_DOORWIRE},
    {"dropfile", DOORS_DROPFILE}, {"doscmd", DOORS_DOSCMD},   {"dospath", DOORS_DOSPATH}, {"doorconsole", DOORS_DOORCONSOLE},
};

program::RunResult RunWith(const Program& p, const std::string& option) {
    program::RunOptions options;
    options.args = {option};
    options.env = {{"PATH", "/usr/bin:/bin"}};
    return program::Run(p.binary, options);
}

TEST(HelpAndVersion, EveryProgramAnswersHelpOnOneScreen) {
    for (const Program& p : kPrograms) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const program::RunResult result = RunWith(p, option);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out.rfind("usage: " + std::string(p.name) + " ", 0), 0u) << result.out;
            std::istringstream lines(result.out);
            int count = 0;
            for (std::string line; std::getline(lines, line); ++count) EXPECT_LT(line.size(), 80u) << line;
            EXPECT_LE(count, 24);
        }
    }
}

TEST(HelpAndVersion, EveryProgramGivesItsNameAndTheBuildsVersion) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const program::RunResult result = RunWith(p, "--version");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, std::string(p.name) + " (Night Harbour doors) " DOORS_VERSION "\n");
    }
}

}  // namespace
