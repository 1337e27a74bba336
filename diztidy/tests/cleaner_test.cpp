#include <gtest/gtest.h>

#include "diztidy/cleaner_door.h"
#include "pc/dos/heap.h"
#include "pc/dos/runtime.h"
#include "pc/testing/testing.h"

namespace {

struct StripCase {
    const char* line;
    const char* expected;
};

TEST(StripCodes, RemovesEveryUpperCaseCode) {
    const StripCase cases[] = {
        {"@X0FHello @X07world", "Hello world"},
        {"@x0FHello", "@x0FHello"},          // lower-case x is no code
        {"@X1E", ""},                        // a line of one code becomes empty
        {"ab@X1", "ab"},                     // cut short at the end: what is there goes
        {"@X@X0Fa", "0Fa"},                  // matching restarts from the start
        {"plain text", "plain text"},
    };
    for (const StripCase& c : cases) {
        EXPECT_EQ(diztidy::StripCodes(c.line), c.expected) << c.line;
    }
}

TEST(ExtensionText, TextAfterTheFirstDot) {
    EXPECT_EQ(diztidy::ExtensionText("C:\\UP\\FILE.ZIP"), "ZIP");
    EXPECT_EQ(diztidy::ExtensionText("C:\\BBS.NEW\\UP\\FILE.ZIP"), "NEW\\UP\\FILE.ZIP");
    EXPECT_EQ(diztidy::ExtensionText("C:\\UP\\README"), "C:\\UP\\README");
}

class CleanDescriptionTest : public ::testing::Test {
protected:
    pc::testing::TestMachine machine;
    pc::testing::ScratchDir dir;
};

TEST_F(CleanDescriptionTest, DropsBlankLinesCutsAndStrips) {
    dir.Write("in.diz",
              "@X0EGreat Tool@X07\r\n"
              "\r\n"
              "   \r\n"
              "@X1F\r\n" +
                  std::string(60, 'x') + "\r\n"
              "last\r\n\x1A" "after the end\r\n");
    EXPECT_TRUE(diztidy::CleanDescription("in.diz", "out.diz"));
    EXPECT_EQ(dir.Read("out.diz"), "Great Tool\r\n" + std::string(45, 'x') + "\r\nlast\r\n");
}

TEST_F(CleanDescriptionTest, NoBlankLineLooksGreat) {
    dir.Write("in.diz", "one\r\n" + std::string(60, 'y') + "\r\n@X0Etwo\r\n");
    EXPECT_FALSE(diztidy::CleanDescription("in.diz", "in.diz"));  // input and output the same file
    EXPECT_EQ(dir.Read("in.diz"), "one\r\n" + std::string(45, 'y') + "\r\ntwo\r\n");
}

// The lines the cleaner keeps until it writes come out of the program's own
// heap, each as a 45-character string and a 4-byte pointer (56 bytes as the
// heap rounds them): what does not fit is left out and the run goes on.
void CleanInToOut() { diztidy::CleanDescription("in.diz", "out.diz"); }

TEST_F(CleanDescriptionTest, KeptLinesComeOutOfTheProgramsHeap) {
    const size_t fit = diztidy::kHeapLimit / 56;
    std::string kept;
    for (size_t i = 0; i < fit; ++i) kept += "kept line\r\n";
    for (size_t lines : {fit, fit + 1, size_t{3000}}) {
        SCOPED_TRACE(lines);
        std::string in;
        for (size_t i = 0; i < lines; ++i) in += "kept line\r\n\r\n";  // the blank ones cost nothing
        dir.Write("in.diz", in);
        pc::HeapInit(diztidy::kHeapLimit);
        EXPECT_EQ(pc::testing::RunTestProgram({"diztidy", "1"}, CleanInToOut), 0);
        EXPECT_EQ(dir.Read("out.diz"), kept);
        EXPECT_EQ(pc::HeapFreeTotal(), diztidy::kHeapLimit);  // given back
    }
}

TEST_F(CleanDescriptionTest, LineBlankInItsFirst45CharactersIsDropped) {
    dir.Write("in.diz", "kept\r\n" + std::string(50, ' ') + "far right\r\n");
    EXPECT_TRUE(diztidy::CleanDescription("in.diz", "out.diz"));
    EXPECT_EQ(dir.Read("out.diz"), "kept\r\n");
}

}  // namespace
