/*
 * Runs the channel auto setup dialog against real folders and the QSettings store, and checks
 * which folder it proposes, creates, accepts and remembers. The stored default path is the state
 * the tests share: the fixture removes it before and after each test, and a test that needs a
 * known parent folder writes it before building the dialog, because the proposal is ready once the
 * constructor returns. A test then reads that proposal or puts another path into the folder
 * widget, and clicks Next or Back. Outcomes are read from the dialog's result code, the file
 * system and the stored setting.
 */
#include "settings/ChannelAutoSetupDialog.h"
#include "settings/FolderPathWidget.h"
#include "support/SettingsTestSupport.h"

#include "widgets/MessageBoxDialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <unistd.h>

using namespace settingstest;

namespace {

class ChannelAutoSetupDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test builds paths
        // under a directory that was not created.
        ASSERT_TRUE(dir.isValid());
        QSettings().remove(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey));
    }
    void TearDown() override { QSettings().remove(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey)); }
    QString path(const QString& rel) const { return dir.path() + QLatin1Char('/') + rel; }
    QString storedDefault() const
    {
        return QSettings().value(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey)).toString();
    }
    QTemporaryDir dir;
};

TEST_F(ChannelAutoSetupDialogTest, FirstUseProposesAndCreatesAFolderInPictures)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ChannelAutoSetupDialog dialog(Channel::Type::Watch, nullptr, "Studio Lights");
    const QString proposed = QDir::toNativeSeparators(pictures) + QDir::separator() + "Studio Lights";
    EXPECT_EQ(dialog.selectedDirectory(), proposed);
    // Nothing has been shown or clicked yet, so the constructor alone must have created the
    // folder.
    EXPECT_TRUE(QFileInfo(proposed).isDir());
    EXPECT_EQ(dialog.windowTitle(), "Folder Setup");
    auto* folder = child<FolderPathWidget>(&dialog, "folderPathWidget");
    EXPECT_EQ(folder->caption(), "Select a folder for this channel:");
    // Children of a window that is not shown report isVisible() as false, so the visibility checks
    // below mean something only after show().
    dialog.show();
    EXPECT_FALSE(child<QToolButton>(folder, "showFolderButton")->isVisible());
    for (const char* line : {"channelAutoSetupInputLabel", "channelAutoSetupOutputLabel", "channelAutoSetupRejectedLabel",
                             "channelAutoSetupOriginalsLabel"})
        EXPECT_TRUE(child<QLabel>(&dialog, line)->isVisible()) << line;
}

TEST_F(ChannelAutoSetupDialogTest, TargetChannelListsOnlyOutputAndRejected)
{
    QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), dir.path());
    ChannelAutoSetupDialog dialog(Channel::Type::Mark, nullptr, "Target");
    dialog.show();
    EXPECT_FALSE(child<QLabel>(&dialog, "channelAutoSetupInputLabel")->isVisible());
    EXPECT_FALSE(child<QLabel>(&dialog, "channelAutoSetupOriginalsLabel")->isVisible());
    EXPECT_TRUE(child<QLabel>(&dialog, "channelAutoSetupOutputLabel")->isVisible());
    EXPECT_TRUE(child<QLabel>(&dialog, "channelAutoSetupRejectedLabel")->isVisible());
    EXPECT_EQ(child<QLabel>(&dialog, "channelAutoSetupOutputLabel")->text(), "  • output");
}

TEST_F(ChannelAutoSetupDialogTest, AcceptingStoresTheParentAndTheNextProposalUsesIt)
{
    // Next accepts only an existing folder, so the chosen one is made first.
    QDir().mkpath(path("base/chosen"));
    {
        ChannelAutoSetupDialog dialog(Channel::Type::Watch, nullptr, "First");
        child<FolderPathWidget>(&dialog, "folderPathWidget")->setFolderPath(path("base/chosen"));
        child<QPushButton>(&dialog, "channelAutoSetupNextButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The parent is stored, not the choice itself: choosing base/chosen stores base, and the next
    // channel, "Second", is offered base/Second beside it.
    EXPECT_EQ(storedDefault(), QDir::toNativeSeparators(path("base")));
    ChannelAutoSetupDialog second(Channel::Type::Watch, nullptr, "Second");
    EXPECT_EQ(second.selectedDirectory(), QDir::toNativeSeparators(path("base")) + QDir::separator() + "Second");
    EXPECT_TRUE(QFileInfo(path("base/Second")).isDir());
}

TEST_F(ChannelAutoSetupDialogTest, EmptyNameProposesTheDefaultFolderItself)
{
    QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), path("defaults"));
    ChannelAutoSetupDialog dialog(Channel::Type::Watch, nullptr, QString());
    // With no name to append, the proposal is the default path plus a trailing separator.
    EXPECT_EQ(dialog.selectedDirectory(), QDir::toNativeSeparators(path("defaults")) + QDir::separator());
    child<QPushButton>(&dialog, "channelAutoSetupNextButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // That trailing separator does not count as a level of its own: the parent of defaults/ is
    // dir, so dir becomes the new default.
    EXPECT_EQ(storedDefault(), QDir::toNativeSeparators(dir.path()));
}

TEST_F(ChannelAutoSetupDialogTest, BackLeavesTheCreatedFolderAndTheSetting)
{
    QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), dir.path());
    ChannelAutoSetupDialog dialog(Channel::Type::Watch, nullptr, "Kept");
    child<QPushButton>(&dialog, "channelAutoSetupBackButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Back undoes nothing on disk; the folder made by the constructor stays.
    EXPECT_TRUE(QFileInfo(path("Kept")).isDir());
    EXPECT_EQ(storedDefault(), dir.path());
}

TEST_F(ChannelAutoSetupDialogTest, RefusesWhatIsNoWritableFolder)
{
    QSettings().setValue(QLatin1String(ChannelAutoSetupDialog::DefaultPathKey), dir.path());
    QFile file(path("plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QDir().mkpath(path("locked"));
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    QStringList refused{QString(), path("missing"), path("plain.txt")};
    if (geteuid() != 0)   // the superuser may write anywhere
        refused << path("locked");
    for (const QString& candidate : refused) {
        ChannelAutoSetupDialog dialog(Channel::Type::Watch, nullptr, "Any");
        child<FolderPathWidget>(&dialog, "folderPathWidget")->setFolderPath(candidate);
        // Declared inside the loop, so a candidate that brings up no message box leaves both texts
        // empty and fails the comparisons below.
        QString title, message;
        // Arranged before the click, because the texts are compared as soon as click() returns and
        // the box must be answered while the click is still being handled.
        auto ran = answerModal([&](QWidget* modal) {
            auto* box = qobject_cast<MessageBoxDialog*>(modal);
            // This ASSERT returns from the lambda only; it keeps the next lines from using a null
            // box, while the test itself goes on.
            ASSERT_NE(box, nullptr);
            title = box->findChild<QLabel*>("messageBoxDialogTitleLabel")->text();
            message = box->findChild<QLabel*>("messageBoxDialogMessageLabel")->text();
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        });
        child<QPushButton>(&dialog, "channelAutoSetupNextButton")->click();
        EXPECT_TRUE(*ran) << candidate.toStdString();
        EXPECT_EQ(title, "Incorrect folder");
        EXPECT_EQ(message, "Please select an existing folder.");
        // A dialog that was never finished has the result 0, the same value as QDialog::Rejected,
        // so this proves that it was not accepted.
        EXPECT_EQ(dialog.result(), 0) << candidate.toStdString();
        EXPECT_EQ(dialog.selectedDirectory(), candidate);
    }
    EXPECT_EQ(storedDefault(), dir.path());
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
