// The harness and the sanitizers: a program it starts gets the test's own
// sanitizer settings, and a report on its standard error fails the test.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program_runner.h"

namespace {

program::RunResult RunShell(const std::string& script, program::Environment env = {}) {
    program::RunOptions options;
    options.args = {"-c", script};
    options.env = std::move(env);
    return program::Run("/bin/sh", options);
}

TEST(SanitizerOptions, TheTestsOwnReachTheProgramUnlessItNamesThem) {
    ::setenv("UBSAN_OPTIONS", "halt_on_error=1", 1);
    const program::RunResult run = RunShell("echo \"$UBSAN_OPTIONS|$ASAN_OPTIONS\"", {{"ASAN_OPTIONS", "exitcode=7"}});
    ::unsetenv("UBSAN_OPTIONS");
    EXPECT_EQ(run.out, "halt_on_error=1|exitcode=7\n");
}

TEST(SanitizerOptions, AReportOnStandardErrorFailsTheRun) {
    for (const char* report : {"==1==ERROR: AddressSanitizer: heap-buffer-overflow",
                               "main.cpp:3:9: runtime error: signed integer overflow"}) {
        EXPECT_THROW(RunShell(std::string("echo '") + report + "' >&2"), std::runtime_error) << report;
    }
    EXPECT_EQ(RunShell("echo 'Runtime error 201 at 0000:0000' >&2; exit 201").exitCode, 201);
}

}  // namespace
