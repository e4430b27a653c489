/*
 * Checks that os_error_text gives the system message followed by the errno number in parentheses.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(OsErrorText, MessageThenNumber) {
  EXPECT_EQ(tolvi::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(tolvi::os_error_text(EACCES), "Permission denied (os error 13)");
}
