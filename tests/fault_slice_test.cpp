// A short slice of the long fault runs (tools/fault_runs.sh): every flow of
// both doors over a real line, the caller hanging up and the door killed at
// a few moments of it, and the shared files looked at afterwards.
#include <gtest/gtest.h>

#include "tests/support/fault_flows.h"

namespace {

class FaultSlice : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultSlice, FilesStayWholeWhateverTheMoment) {
    const long duration = faults::FlowDuration(GetParam()).count();
    for (const faults::Fault fault : {faults::Fault::Hangup, faults::Fault::Kill, faults::Fault::HangupThenKill}) {
        for (const double share : {0.15, 0.6, 0.95}) {
            const auto at = std::chrono::microseconds(static_cast<long>(share * static_cast<double>(duration)));
            SCOPED_TRACE((fault == faults::Fault::Hangup ? "hang-up at " : fault == faults::Fault::Kill ? "SIGKILL at " : "hang-up and SIGKILL at ") +
                         std::to_string(at.count()) + " us");
            const faults::Outcome outcome = faults::RunFaulted(GetParam(), fault, at);
            for (const std::string& problem : outcome.problems) ADD_FAILURE() << problem;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFlow, FaultSlice, ::testing::Range<std::size_t>(0, faults::Flows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (char c : faults::Flows()[info.param].name) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

}  // namespace
