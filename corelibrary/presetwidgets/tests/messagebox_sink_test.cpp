/*
 * Checks the widget message sink against real modal boxes. Each test queues a zero-delay timer
 * before the call that opens the box, because that call returns only once the box is closed. The
 * timer's callback runs inside the box's own event loop, finds it as the active modal widget and
 * clicks OK.
 */
#include "PresetManagerTestUtil.h"

#include "presets/PresetManager.h"
#include "presetwidgets/MessageBoxPresetMessageSink.h"
#include "widgets/MessageBoxDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace presettest;

namespace {

TEST(MessageBoxPresetMessageSink, ShowsTheMessageAndOpensItsLinks)
{
    QList<QUrl> opened;
    MessageBoxPresetMessageSink sink([&](const QUrl& url) { opened.append(url); });
    QString shownTitle, shownText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        shownTitle = box->findChild<QLabel*>("messageBoxDialogTitleLabel")->text();
        shownText = box->findChild<QLabel*>("messageBoxDialogMessageLabel")->text();
        EXPECT_EQ(box->buttonTypeToButton(MessageBoxDialog::Ok)->text(), "OK");
        // Emitting the signal plays a click on the link. The sink should hand the address to the
        // function it was built with, which here only records it.
        emit box->linkActivated("file:///tmp/x.preset.legacy");
        box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
    });
    sink.showMessage("We've updated some presets", "<a href=\"file:///tmp/x.preset.legacy\">Old</a>");
    EXPECT_EQ(shownTitle, "We've updated some presets");
    EXPECT_TRUE(shownText.contains("x.preset.legacy"));
    EXPECT_EQ(opened, QList<QUrl>({QUrl("file:///tmp/x.preset.legacy")}));
}

TEST(MessageBoxPresetMessageSink, ShowsTheManagersMessagesInAProcessWithWidgets)
{
    PresetManager manager;
    manager.setMessageSink(std::make_shared<MessageBoxPresetMessageSink>([](const QUrl&) {}));
    int boxes = 0;
    QTimer::singleShot(0, [&] {
        // With no box open the cast gives null, so boxes stays 0 and the check below fails.
        if (auto* box = qobject_cast<MessageBoxDialog*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->buttonTypeToButton(MessageBoxDialog::Ok)->click();
        }
    });
    manager.showMissingScenesAddedMessage({"Scenes"});
    EXPECT_EQ(boxes, 1);
}

} // namespace
