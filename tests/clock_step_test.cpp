// A host whose every clock is stepped while a caller is in the door (the
// monotonic one too, as when a virtual machine is resumed): a step back
// costs the caller nothing, a step on past the time left ends the call as
// the time limit does, with its warning, and the record written back never
// holds less than no time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/door_process.h"
#include "tests/support/program_runner.h"

namespace {

constexpr const char* kAsking = "Please enter a description";
constexpr const char* kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";
constexpr int32_t kSecondsLeft = 3600;

struct StepCase {
    const char* name;
    const char* step;  // seconds, as the preload reads them
    bool endsTheCall;
};

class ClockStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ClockStep, TimeLeftFollowsOnlyTheTimeThatPassed) {
    program::BbsTree tree;
    fixture::CallerFields caller;
    caller.LocalMode = 0;
    caller.GraphicsMode = "ASC";
    caller.SecondsLeft = kSecondsLeft;
    caller.UploadPath = "C:\\UPLOAD\\NEWTOOLS.ZIP";
    tree.WriteDropFiles("1", {}, caller);
    program::RunOptions options;
    options.args = {"1"};
    options.env = program::WithVariable(tree.DoorEnvironment(), "DOOR_COM1", "stdio");
    options.env = program::WithVariable(options.env, "DOOR_SCREEN", "none");
    options.env = program::WithVariable(options.env, "LD_PRELOAD", DOORS_CLOCK_STEP);
    options.env = program::WithVariable(options.env, "CLOCK_STEP_FILE", tree.HostPath("step").c_str());
    options.cwd = tree.HostPath("WORK");
    program::DoorProcess door(DOORS_ULDESC, options, program::FarSide::CallerLine);
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.WaitForOutput(kAsking, std::chrono::seconds(15)));
    const std::size_t at = door.Output().size();

    tree.Write("step", GetParam().step);
    if (GetParam().endsTheCall) {
        EXPECT_TRUE(door.WaitForOutput(kWarning, std::chrono::seconds(15), at)) << "the caller was not told";
    } else {
        door.WaitForOutput(kWarning, std::chrono::milliseconds(500), at);  // a while for the step to be seen
        EXPECT_FALSE(door.Ended()) << "the step ended the call";
        door.Hangup();
    }
    const program::RunResult end = door.Wait(std::chrono::seconds(15));
    EXPECT_EQ(end.exitCode, 0);
    const std::string record = tree.Read("DROP/NVDOOR.1");
    ASSERT_EQ(record.size(), fixture::kCallerSize);
    const int32_t secondsLeft = fixture::PeekInt32(record, fixture::caller_at::SecondsLeft);
    if (GetParam().endsTheCall) {
        EXPECT_EQ(secondsLeft, 0);
    } else {
        EXPECT_GT(secondsLeft, kSecondsLeft - 60);
        EXPECT_LE(secondsLeft, kSecondsLeft);
    }
}

INSTANTIATE_TEST_SUITE_P(Host, ClockStep,
                         ::testing::Values(StepCase{"HourBack", "-3600", false}, StepCase{"DayBack", "-86400", false},
                                           StepCase{"ElevenDaysOn", "950400", true}),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
