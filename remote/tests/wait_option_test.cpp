// The "wait" option as the socket's time-out: every value must give a finite, non-negative wait.

#include "RemoteClient.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>
#include <ostream>

namespace {

struct WaitCase {
    const char* typed;
    int expectedMs;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class FrRemoteWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FrRemoteWaitTest, GivesAFiniteTimeOut)
{
    EXPECT_EQ(waitMilliseconds(QString::fromLatin1(GetParam().typed)), GetParam().expectedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FrRemoteWaitTest,
    ::testing::Values(WaitCase{"5", 5000}, WaitCase{"0", 0}, WaitCase{"120", 120000},
                      WaitCase{"abc", 120000}, WaitCase{"", 120000}, WaitCase{"2.5", 120000},
                      WaitCase{"-3", 120000},
                      // Just within and just beyond what an int of milliseconds holds.
                      WaitCase{"2147483", 2147483000}, WaitCase{"2147484", INT_MAX},
                      // Would overflow seconds * 1000 into a negative ("wait forever") time-out.
                      WaitCase{"9223372036854775807", INT_MAX},
                      WaitCase{"9300000000000000", INT_MAX}));

} // namespace
