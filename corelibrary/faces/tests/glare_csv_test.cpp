// The glare detector's matrix dump: exact file bytes and its console lines.
#include "faces/GlassesGlare.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <sstream>

namespace {

// Checks the matrix dump both ways: a writable path must give exact file bytes and a console line,
// an unopenable one must return false and write only to the error stream.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GlareMatrixCsv, WritesRowsAndReportsThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("lens.csv")).toStdString();
    const cv::Mat m = (cv::Mat_<float>(2, 3) << 1.0f, 2.5f, -3.0f, 0.0f, 0.25f, 100.0f);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(saveMatrixToCSV(m, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix successfully saved to " + path + "\n");
    // Values are joined by a comma and a space with none trailing, whole floats print without
    // decimals, and a blank line follows the last row.
    EXPECT_EQ(readFile(path), "1, 2.5, -3\n0, 0.25, 100\n\n");
}

TEST(GlareMatrixCsv, UnopenableFileIsReportedOnTheErrorStream)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The subdirectory is never created, so opening the file fails although the temporary
    // directory itself is valid.
    const std::string path = dir.filePath(QStringLiteral("missing/lens.csv")).toStdString();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveMatrixToCSV(cv::Mat::eye(2, 2, CV_8U), path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unable to open file " + path + "\n");
}

} // namespace
