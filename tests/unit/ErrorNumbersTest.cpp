/*
 * Checks how errno values become the program's numbered errors. One table runs errorNumberFor over
 * pairs of file operation and errno value. Two further tests cover narrower questions asked of a
 * bare errno value: whether an existence test fails outright, and whether an open was refused
 * access. The last test ties the numbers to their message texts and to the lookup by number. The
 * tests share no state but the constant table.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "files/ErrorNumbers.h"

namespace dg {
namespace {

using Op = FileOperation;

// One expectation, keyed by operation and errnoValue together, because the errno value alone does
// not settle the number. EROFS gives 75 when opening the database but 70 when creating or deleting
// it, and ENOSPC gives 67 on creation but 61 on a write.
struct MappingCase {
  Op operation;
  int errnoValue;
  ErrorNumber number;
};

// The errno values each operation can meet on Linux and the numbers they raise.
const MappingCase mappingCases[] = {
    // digits.txt opened for reading: what no other row names is 53.
    {Op::openSource, ENOENT, 53},
    {Op::openSource, ENOTDIR, 76},
    {Op::openSource, EACCES, 75},
    {Op::openSource, EPERM, 75},
    {Op::openSource, EISDIR, 75},
    {Op::openSource, EWOULDBLOCK, 70},
    {Op::openSource, EMFILE, 67},
    {Op::openSource, ENFILE, 67},
    {Op::openSource, EIO, 57},
    {Op::openSource, ENXIO, 68},
    {Op::openSource, ENODEV, 68},
    {Op::openSource, ENOMEDIUM, 71},
    {Op::openSource, EMEDIUMTYPE, 72},
    {Op::openSource, ENOMEM, 7},
    {Op::openSource, ELOOP, 53},
    {Op::openSource, ENAMETOOLONG, 53},

    // The last of the database's tries: what no other row names is 75.
    {Op::openDatabase, ENOENT, 53},
    {Op::openDatabase, ENOTDIR, 76},
    {Op::openDatabase, EACCES, 75},
    {Op::openDatabase, EPERM, 75},
    {Op::openDatabase, EISDIR, 75},
    {Op::openDatabase, EROFS, 75},
    {Op::openDatabase, ETXTBSY, 70},
    {Op::openDatabase, EBUSY, 70},
    {Op::openDatabase, EWOULDBLOCK, 70},
    {Op::openDatabase, EMFILE, 67},
    {Op::openDatabase, ENFILE, 67},
    {Op::openDatabase, EIO, 57},
    {Op::openDatabase, ENXIO, 68},
    {Op::openDatabase, ENODEV, 68},
    {Op::openDatabase, ENOMEDIUM, 71},
    {Op::openDatabase, EMEDIUMTYPE, 72},
    {Op::openDatabase, ENOMEM, 7},
    {Op::openDatabase, ELOOP, 75},
    {Op::openDatabase, ENAMETOOLONG, 75},

    {Op::createDatabase, ENOSPC, 67},
    {Op::createDatabase, EMFILE, 67},
    {Op::createDatabase, ENFILE, 67},
    {Op::createDatabase, EROFS, 70},
    {Op::createDatabase, EACCES, 75},
    {Op::createDatabase, EPERM, 75},
    {Op::createDatabase, ENOTDIR, 76},
    {Op::createDatabase, ELOOP, 75},
    {Op::createDatabase, EIO, 57},
    {Op::createDatabase, ENOMEM, 7},

    {Op::deleteDatabase, EACCES, 75},
    {Op::deleteDatabase, EPERM, 75},
    {Op::deleteDatabase, EROFS, 70},
    {Op::deleteDatabase, EBUSY, 70},
    {Op::deleteDatabase, ENOENT, 53},
    {Op::deleteDatabase, ELOOP, 53},
    {Op::deleteDatabase, ENAMETOOLONG, 53},
    {Op::deleteDatabase, EIO, 57},

    {Op::read, EIO, 57},
    {Op::read, EINVAL, 63},
    {Op::read, EOVERFLOW, 63},
    {Op::read, EBADF, 75},
    {Op::read, EWOULDBLOCK, 70},
    {Op::read, ENXIO, 68},
    {Op::read, ENOMEM, 7},

    {Op::write, ENOSPC, 61},
    {Op::write, EDQUOT, 61},
    {Op::write, EFBIG, 61},
    {Op::write, EIO, 57},
    {Op::write, EINVAL, 63},
    {Op::write, EBADF, 75},
    {Op::write, EPERM, 75},
    {Op::write, EWOULDBLOCK, 70},
    {Op::write, ENOMEDIUM, 71},

    {Op::length, EOVERFLOW, 63},
    {Op::length, EBADF, 63},
    {Op::length, EIO, 57},

    {Op::close, EIO, 57},
    {Op::close, ENOMEDIUM, 71},
};

TEST(ErrorNumbersTest, ErrnoToErrorNumber) {
  // EXPECT lets the loop go on after a mismatch, so one run reports all the wrong rows. The
  // message gives the operation as its enum value and the errno by its symbolic name.
  for (const auto& c : mappingCases)
    EXPECT_EQ(errorNumberFor(c.operation, c.errnoValue), c.number)
        << "operation " << static_cast<int>(c.operation) << ", " << strerrorname_np(c.errnoValue);
}

// The existence test fails only for the drive, the medium or a sharing
// conflict; any other refusal means no file is seen.
TEST(ErrorNumbersTest, ExistenceTest) {
  const struct {
    int errnoValue;
    // Empty stands for an answer, not a failure: EACCES expects nullopt here, although opening the
    // source with it raises 75.
    std::optional<ErrorNumber> number;
  } cases[] = {
      {ENOENT, std::nullopt},
      {ENOTDIR, std::nullopt},
      {EACCES, std::nullopt},
      {ELOOP, std::nullopt},
      {EIO, 57},
      {ENOMEDIUM, 71},
      {EBUSY, 70},
      {EROFS, 70},
  };
  for (const auto& c : cases)
    EXPECT_EQ(existenceTestFailure(c.errnoValue), c.number) << strerrorname_np(c.errnoValue);
}

// Refused access sends the database open on to its narrower tries.
TEST(ErrorNumbersTest, AccessRefusal) {
  for (int e : {EACCES, EPERM, EISDIR, EROFS}) EXPECT_TRUE(isAccessRefusal(e)) << e;
  // These raise numbers of their own for openDatabase in the table above, such as 53 for ENOENT
  // and 67 for EMFILE, while the four refusals on the line before all map to 75 there.
  for (int e : {ENOENT, ENOTDIR, EMFILE, ENFILE, EIO, ENOMEM})
    EXPECT_FALSE(isAccessRefusal(e)) << e;
}

TEST(ErrorNumbersTest, MessageTexts) {
  // The rows hold fifteen different numbers, so the size comparison after the loop also fails when
  // the table gains an entry that has no row here.
  const struct {
    ErrorNumber number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},   {7, "Out of memory"},           {14, "Out of string space"},
      {53, "File not found"},         {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"}, {63, "Bad record number"},      {67, "Too many files"},
      {68, "Device unavailable"},     {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},       {75, "Path/File access error"}, {76, "Path not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageText(c.number), c.text) << c.number;
  // Every number of the table is one of these, named once.
  EXPECT_EQ(errorNumberTable().size(), std::size(cases));
  EXPECT_EQ(findErrorNumber(error::diskFull)->name, "diskFull");
  // 25 is not among the rows above, so the lookup must come back empty and not with a neighbouring
  // entry.
  EXPECT_FALSE(findErrorNumber(25).has_value());
}

}  // namespace
}  // namespace dg
