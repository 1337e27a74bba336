#include <array>
#include <string>

#include <gtest/gtest.h>

#include "pc/dos/runtime.h"
#include "pc/dos/typed_file.h"
#include "pc/testing/testing.h"

namespace {

class TypedFileTest : public ::testing::Test {
protected:
    ~TypedFileTest() override { pc::FileOpenMode = 2; }
    pc::testing::ScratchDir scratch_;
    pc::testing::TestMachine machine_;
};

using Record = std::array<char, 4>;

TEST_F(TypedFileTest, WriteThenReadRecords) {
    pc::TypedFile file;
    pc::AssignTyped(file, "Recs.Dat", 4);
    ASSERT_EQ(pc::RewriteTyped(file), pc::kDosOk);
    EXPECT_EQ(pc::WriteRecord(file, "ABCD"), pc::kDosOk);
    EXPECT_EQ(pc::WriteRecord(file, "EFGH"), pc::kDosOk);
    EXPECT_EQ(pc::CloseTyped(file), pc::kDosOk);
    EXPECT_EQ(scratch_.Read("Recs.Dat"), "ABCDEFGH");

    scratch_.Write("Recs.Dat", "ABCDEF");  // one and a half records
    ASSERT_EQ(pc::ResetTyped(file), pc::kDosOk);
    Record record{};
    EXPECT_EQ(pc::ReadRecord(file, record.data()), pc::kDosOk);
    EXPECT_EQ(std::string(record.data(), 4), "ABCD");
    EXPECT_EQ(pc::ReadRecord(file, record.data()), pc::kErrReadPastEnd);
    EXPECT_EQ(pc::ReadRecord(file, record.data()), pc::kErrReadPastEnd);  // nothing left at all
    EXPECT_EQ(pc::CloseTyped(file), pc::kDosOk);
}

TEST_F(TypedFileTest, ResetUsesFileOpenMode) {
    scratch_.Write("Recs.Dat", "ABCD");
    pc::TypedFile file;
    pc::AssignTyped(file, "RECS.DAT", 4);
    pc::FileOpenMode = 0x40;  // read only, deny none
    ASSERT_EQ(pc::ResetTyped(file), pc::kDosOk);
    EXPECT_EQ(pc::WriteRecord(file, "WXYZ"), pc::kDosAccessDenied);
    pc::CloseTyped(file);

    pc::FileOpenMode = 2;
    ASSERT_EQ(pc::ResetTyped(file), pc::kDosOk);
    EXPECT_EQ(pc::WriteRecord(file, "WXYZ"), pc::kDosOk);
    pc::CloseTyped(file);
    EXPECT_EQ(scratch_.Read("Recs.Dat"), "WXYZ");

    pc::AssignTyped(file, "MISSING.DAT", 4);
    EXPECT_EQ(pc::ResetTyped(file), pc::kDosFileNotFound);
    EXPECT_FALSE(file.open);
}

TEST_F(TypedFileTest, ClosedFileAndFullDisk) {
    pc::TypedFile file;
    pc::AssignTyped(file, "/dev/full", 4);
    Record record{};
    EXPECT_EQ(pc::ReadRecord(file, record.data()), pc::kErrFileNotOpen);
    EXPECT_EQ(pc::WriteRecord(file, "ABCD"), pc::kErrFileNotOpen);
    EXPECT_EQ(pc::CloseTyped(file), pc::kErrFileNotOpen);

    ASSERT_EQ(pc::ResetTyped(file), pc::kDosOk);
    EXPECT_EQ(pc::WriteRecord(file, "ABCD"), pc::kErrDiskWrite);
    EXPECT_EQ(pc::CloseTyped(file), pc::kDosOk);
    EXPECT_EQ(pc::CloseTyped(file), pc::kErrFileNotOpen);
}

}  // namespace
