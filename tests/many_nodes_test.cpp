// A slice of the many-node run (tools/many_nodes.sh): nodes on lines of their
// own answering Private at the same moment keep every description in the
// hold list once and whole.
#include <gtest/gtest.h>

#include "tests/support/many_nodes.h"

TEST(ManyNodes, PrivateAtTheSameMomentKeepsTheHoldListWhole) {
    const nodes::PrivateRun run = nodes::RunPrivateAtOnce(24);
    EXPECT_EQ(run.privateNodes, 12);
    EXPECT_EQ(run.holdListLines, 12 * 5);
    for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}
