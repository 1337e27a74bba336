#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/testing.h"

namespace {

class DosPathTest : public ::testing::Test {
protected:
    DosPathTest() : machine_(Config(scratch_.path())) {
        ::mkdir((scratch_.path() + "/Sub").c_str(), 0777);
        ::mkdir((scratch_.path() + "/Sub/Inner").c_str(), 0777);
        scratch_.Write("Sub/Inner/File_Id.Diz", "x");
        scratch_.Write("a.txt", "lower");
        scratch_.Write("A.TXT", "upper");
    }
    static pc::MachineConfig Config(const std::string& root) {
        pc::MachineConfig config;
        config.drives['C' - 'A'] = root;
        return config;
    }
    pc::testing::ScratchDir scratch_;
    pc::testing::TestMachine machine_;
};

struct PathCase {
    std::string dos;
    std::string host;
};

void ExpectHostPaths(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        std::string host;
        EXPECT_EQ(pc::ToHostPath(c.dos, host), pc::kDosOk) << c.dos;
        EXPECT_EQ(host, c.host) << c.dos;
    }
}

TEST_F(DosPathTest, TurnsDosPathsIntoHostPaths) {
    const std::string root = scratch_.path();
    ExpectHostPaths({
        {"C:\\SUB\\INNER\\FILE_ID.DIZ", root + "/Sub/Inner/File_Id.Diz"},
        {"c:/sub//inner\\\\file_id.diz", root + "/Sub/Inner/File_Id.Diz"},
        {"C:\\SUB\\INNER\\", root + "/Sub/Inner"},
        {"C:", root},
        {"C:\\", root},
        {"C:\\Sub\\New.Txt", root + "/Sub/New.Txt"},            // a new file keeps its name
        {"C:\\NoSuch\\Deeper.Txt", root + "/NoSuch/Deeper.Txt"},
        {"C:\\SUB\\..\\sub\\.\\INNER", root + "/Sub/Inner"},
        {"sub\\inner\\file_id.diz", "Sub/Inner/File_Id.Diz"},   // relative to the current folder
        {"a.txt", "a.txt"},                                     // the exact name wins
        {"A.Txt", "A.TXT"},                                     // else the first match in sorted order
    });
}

TEST_F(DosPathTest, AbsoluteHostPathWithBackslashes) {
    std::string dos = scratch_.path() + "\\SUB\\inner";
    for (char& c : dos) c = c == '/' ? '\\' : c;
    std::string host;
    ASSERT_EQ(pc::ToHostPath(dos, host), pc::kDosOk);
    EXPECT_EQ(host, scratch_.path() + "/Sub/Inner");
}

TEST_F(DosPathTest, ParentOfARootIsTheRoot) {
    const std::string root = scratch_.path();
    ExpectHostPaths({
        {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
        {"C:..", root},
        {"C:\\SUB\\..\\..\\..\\a.txt", root + "/a.txt"},
        {"C:/sub/inner/../../../Sub/Inner/file_id.diz", root + "/Sub/Inner/File_Id.Diz"},
        {"\\..\\..\\tmp", "/tmp"},  // the host's own root
        {"/usr/../..", "/"},
        // Without a drive the current folder is the start, and its parent
        // is the host's to find.
        {"..\\..\\x.txt", "../../x.txt"},
        {"sub\\..\\..\\x.txt", "../x.txt"},
        {"sub\\inner\\..\\..", "."},
    });
}

TEST_F(DosPathTest, UnknownDriveIsPathNotFound) {
    std::string host = "unchanged";
    EXPECT_EQ(pc::ToHostPath("Q:\\FILE.TXT", host), pc::kDosPathNotFound);
    EXPECT_EQ(pc::ToHostPath("1:\\FILE.TXT", host), pc::kDosPathNotFound);
    EXPECT_EQ(host, "unchanged");
}

TEST(GetEnvTest, NameMatchesWithoutRegardToCase) {
    ::setenv("PcDosProbeVar", "value=1", 1);
    EXPECT_EQ(pc::GetEnv("PCDOSPROBEVAR"), "value=1");
    EXPECT_EQ(pc::GetEnv("pcdosprobevar"), "value=1");
    ::unsetenv("PcDosProbeVar");
    EXPECT_EQ(pc::GetEnv("PCDOSPROBEVAR"), "");
    EXPECT_EQ(pc::GetEnv("PCDOSPROBE"), "");  // a prefix is not a match
}

}  // namespace
