#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos/dos.h"
#include "pc/testing/testing.h"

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

// Code page 437 letters that have an upper and a lower case there: the
// byte of each form and the UTF-8 of the upper case.
struct CasePair {
    char upper;
    char lower;
    const char* upperUtf8;
};
constexpr CasePair kCp437CasePairs[] = {
    {'\x80', '\x87', "\xC3\x87"},  // Ç ç
    {'\x9A', '\x81', "\xC3\x9C"},  // Ü ü
    {'\x90', '\x82', "\xC3\x89"},  // É é
    {'\x8E', '\x84', "\xC3\x84"},  // Ä ä
    {'\x8F', '\x86', "\xC3\x85"},  // Å å
    {'\x92', '\x91', "\xC3\x86"},  // Æ æ
    {'\x99', '\x94', "\xC3\x96"},  // Ö ö
    {'\xA5', '\xA4', "\xC3\x91"},  // Ñ ñ
};

TEST_F(DosPathTest, NamesAreCodePage437) {
    const std::string root = scratch_.path();
    scratch_.Write("Caf\xC3\xA9.zip", "utf-8 name");    // Café.zip
    scratch_.Write("\xC3\x82.TXT", "A circumflex");     // Â.TXT: no such letter in code page 437
    scratch_.Write("RAW\x90.TXT", "not UTF-8");          // as an older tool may have named it
    std::vector<PathCase> cases = {
        {"C:\\CAF\x82.ZIP", root + "/Caf\xC3\xA9.zip"},       // the same letter, other case elsewhere
        {"C:\\caf\x90.zip", root + "/Caf\xC3\xA9.zip"},       // the other case of that letter
        {"C:\\Caf\xC3\xA9.zip", root + "/Caf\xC3\xA9.zip"},  // a host name written as it stands
        {"C:\\\x83.TXT", root + "/\xC3\xA2.TXT"},             // \xE2 has no upper case: a new name
        {"C:\\NEW\x82\\F\x94.TXT", root + "/NEW\xC3\xA9/F\xC3\xB6.TXT"},  // new names in UTF-8
        {"C:\\RAW\x90.TXT", root + "/RAW\x90.TXT"},
        // A new name that is UTF-8 already (a host path handed on whole)
        // stays as it is: \xC3\x9C is \xDC, not two code page 437 letters.
        {"C:\\HOLD\\\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9.ZIP", root + "/HOLD/\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9.ZIP"},
    };
    for (const CasePair& pair : kCp437CasePairs) {
        const std::string hostName = std::string("UP") + pair.upperUtf8 + ".TXT";
        scratch_.Write(hostName, "x");
        cases.push_back({std::string("C:\\up") + pair.lower + ".txt", root + "/" + hostName});
        cases.push_back({std::string("C:\\UP") + pair.upper + ".TXT", root + "/" + hostName});
    }
    ExpectHostPaths(cases);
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
