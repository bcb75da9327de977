/*
 * Checks the two ways a file request can be answered: by an installed answerer, which gets the
 * caller's arguments unchanged, and by the platform's dialog once the answerer is removed. The
 * first runs as a table with one row per kind. The second relies on the dialog's own event loop to
 * close it again.
 */
#include "widgets/FileChooser.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct ChooserCase {
    const char* name;
    FileChooser::Kind kind;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    QString (*call)(QWidget*);
    QString caption, directory, filter;
};

void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }

class FileChooserTest : public ::testing::TestWithParam<ChooserCase>
{
protected:
    // The answerer outlives a test, and the one set below refers to that test's local variables.
    void TearDown() override { FileChooser::setAnswerer({}); }
};

TEST_P(FileChooserTest, AnswererSeesTheRequestAndChooses)
{
    const ChooserCase& c = GetParam();
    QWidget parent;
    QList<FileChooser::Request> seen;
    FileChooser::setAnswerer([&](const FileChooser::Request& r) {
        seen << r;
        return QStringLiteral("/chosen/path");
    });
    EXPECT_EQ(c.call(&parent), "/chosen/path");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].kind, c.kind);
    EXPECT_EQ(seen[0].parent, &parent);
    EXPECT_EQ(seen[0].caption, c.caption);
    EXPECT_EQ(seen[0].directory, c.directory);
    EXPECT_EQ(seen[0].filter, c.filter);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileChooserTest,
    ::testing::Values(
        ChooserCase{"open", FileChooser::Kind::OpenFile,
                    [](QWidget* p) { return FileChooser::getOpenFileName(p, "Import Channel", "~", "*.frc"); },
                    "Import Channel", "~", "*.frc"},
        ChooserCase{"save", FileChooser::Kind::SaveFile,
                    [](QWidget* p) { return FileChooser::getSaveFileName(p, "Export Settings", "/h/a.zip", "*.zip"); },
                    "Export Settings", "/h/a.zip", "*.zip"},
        ChooserCase{"folder", FileChooser::Kind::ExistingDirectory,
                    [](QWidget* p) { return FileChooser::getExistingDirectory(p, "Pick", "/h"); },
                    "Pick", "/h", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileChooserRestore, EmptyAnswererOpensTheDialogAgain)
{
    // Installed first so that the empty one has something to remove; a leftover would return
    // "/never".
    FileChooser::setAnswerer([](const FileChooser::Request&) { return QStringLiteral("/never"); });
    FileChooser::setAnswerer({});
    // Set by the timer, which has to start before the blocking call below. A rejected dialog gives
    // an empty text, and this flag shows that a dialog was there.
    bool dialogShown = false;
    // The platform's dialog runs modally: close it from the event loop it runs.
    QTimer::singleShot(50, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogShown = true;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    EXPECT_EQ(FileChooser::getOpenFileName(nullptr, "Open", QString(), "*.zip"), QString());
    EXPECT_TRUE(dialogShown);
}

} // namespace
