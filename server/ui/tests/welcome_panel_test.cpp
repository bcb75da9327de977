// The welcome panel: its picture with the title, subtitle and both cards, the hovered card's
// outline, the kind each card asks for and the cards' properties.

#include "support/Shots.h"
#include "ui/EmptyChannelListWidget.h"
#include "ui/EmptyChannelListWidgetItem.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The expected accent of both the illustration and a hovered card's outline; the counts below
// compare each channel with 3, 199 and 167.
const QColor kAccent(0x03, 0xC7, 0xA7);

// Pixels of a colour on the left edge of the card, away from the corners, where its outline lies.
int edgePixels(const QImage& picture, const QRect& card, const QColor& colour)
{
    // A strip two pixels wide, with 30 rows cut from each end to miss the corners. A card 180 high
    // leaves 120 rows, so at most 240 pixels can count. The tolerance of 40 per channel also
    // accepts outline pixels blended with their surroundings. The card has to be higher than 60
    // for a strip to remain.
    return shots::countColour(picture, QRect(card.left(), card.top() + 30, 2, card.height() - 60), colour, 40);
}

TEST(WelcomePanel, RendersTitleSubtitleAndBothCards)
{
    EmptyChannelListWidget panel;
    panel.resize(900, 760);
    panel.show();
    // Lets the pending show and layout events run, so that the picture and the rectangles read
    // from the widgets afterwards describe the same geometry.
    QApplication::processEvents();
    const QImage picture = shots::save(&panel, QStringLiteral("welcome-panel"));

    struct Named { const char* name; const char* text; };
    for (const Named& n : {Named{"emptyChannelListWidgetTitleLabel", "Welcome to Fleetrun"},
                           Named{"emptyChannelListWidgetSubtitleLabel", "Start by choosing how you want to <br>process your images"}}) {
        // The widgets are looked up by object name, so these names are part of what the test holds
        // fixed. The assertion ends the test before a missing label would be dereferenced.
        auto* label = panel.findChild<QLabel*>(QLatin1String(n.name));
        ASSERT_NE(label, nullptr) << n.name;
        EXPECT_TRUE(shots::shownInside(&panel, label, picture)) << n.name;
        // Compares the label's source text, so the subtitle's line break appears as its markup and
        // not as a new line.
        EXPECT_EQ(label->text(), QString::fromLatin1(n.text));
    }
    auto* image = panel.findChild<QLabel*>(QStringLiteral("emptyChannelListImageLabel"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(shots::shownInside(&panel, image, picture));
    EXPECT_EQ(image->size(), QSize(318, 318));
    // The illustration's folder outline is drawn in the accent colour.
    EXPECT_GT(shots::countColour(picture, shots::rectIn(&panel, image), kAccent, 10), 500);

    for (auto* card : {panel.hotFolderItem(), panel.targetChannelItem()}) {
        EXPECT_TRUE(shots::shownInside(&panel, card, picture)) << card->objectName().toStdString();
        EXPECT_EQ(card->size(), QSize(320, 180));
        // Without hovering, no pixel of the strip may come near the accent: the plain outline has
        // to differ from it by more than 40 in at least one channel.
        EXPECT_EQ(edgePixels(picture, shots::rectIn(&panel, card), kAccent), 0);
    }
    EXPECT_EQ(panel.hotFolderItem()->title(), "Create Hot Folder Channel");
    // The space at the end belongs to the expected text, as the comparison is exact.
    EXPECT_EQ(panel.hotFolderItem()->info(), "The most common workflow. ");
    EXPECT_EQ(panel.targetChannelItem()->title(), "Create Target Channel");
    EXPECT_TRUE(panel.targetChannelItem()->info().isEmpty());
    EXPECT_EQ(panel.hotFolderItem()->findChild<QLabel*>("emptyChannelListWidgetItemTitleLabel")->text(),
              "Create Hot Folder Channel");
    // A null pixmap here would mean that the card's icon was never loaded.
    EXPECT_FALSE(panel.hotFolderItem()->findChild<QLabel*>("emptyChannelListWidgetItemIconLabel")->pixmap(Qt::ReturnByValue).isNull());
}

TEST(WelcomePanel, HoveredCardOutlineTurnsAccentAndBack)
{
    EmptyChannelListWidget panel;
    panel.resize(900, 760);
    panel.show();
    QApplication::processEvents();
    EmptyChannelListWidgetItem* card = panel.hotFolderItem();
    const QRect area = shots::rectIn(&panel, card);

    // The event is handed straight to the card, so the test does not depend on where the real
    // pointer is. sendEvent returns after delivery, which lets the hover state be checked on the
    // next line.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(card, &enter);
    ASSERT_TRUE(card->isHovered());
    const QImage hovered = shots::save(&panel, QStringLiteral("welcome-panel-hovered"));
    // Of the strip's 2 x 120 = 240 pixels more than 100 must be accent, which a single column
    // nearly covers on its own; a few stray pixels would not pass.
    EXPECT_GT(edgePixels(hovered, area, kAccent), 100);
    // The other card keeps its quiet outline.
    EXPECT_EQ(edgePixels(hovered, shots::rectIn(&panel, panel.targetChannelItem()), kAccent), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    const QImage left = panel.grab().toImage();
    EXPECT_EQ(edgePixels(left, area, kAccent), 0);
}

TEST(WelcomePanel, CardsAskForTheirKindOfChannel)
{
    EmptyChannelListWidget panel;
    panel.show();
    QList<Channel::Type> asked;
    // The list is filled by reference and compared without running the event loop again, so the
    // request has to come out during the click itself.
    QObject::connect(&panel, &EmptyChannelListWidget::createChannel, [&](Channel::Type t) { asked << t; });
    QTest::mouseClick(panel.hotFolderItem(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseClick(panel.targetChannelItem(), Qt::LeftButton, {}, QPoint(30, 30));
    // Comparing the whole list checks the kind of each card, the order, and that one click yields
    // exactly one request.
    EXPECT_EQ(asked, (QList<Channel::Type>{Channel::Type::Watch, Channel::Type::Mark}));
}

TEST(WelcomePanel, ReleaseAfterLeavingTheCardStillClicks)
{
    EmptyChannelListWidgetItem card;
    card.resize(320, 180);
    card.show();
    QSignalSpy clicked(&card, &EmptyChannelListWidgetItem::clicked);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(20, 20));
    // The point (400, 400) lies outside the 320 x 180 card, but the release is still delivered to
    // the card. The press and release together must give one click.
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(400, 400));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(WelcomePanel, SettingAPropertyToItsValueSignalsNothing)
{
    EmptyChannelListWidgetItem card;
    QSignalSpy titles(&card, &EmptyChannelListWidgetItem::titleChanged);
    QSignalSpy icons(&card, &EmptyChannelListWidgetItem::iconPathChanged);
    card.setTitle("A");
    card.setTitle("A");
    card.setIconPath("/no/such/picture.png");
    card.setIconPath("/no/such/picture.png");
    EXPECT_EQ(titles.count(), 1);
    // The signal follows the path property and not the loading: an unreadable file still counts as
    // one change, and repeating the same path adds none.
    EXPECT_EQ(icons.count(), 1);
    EXPECT_EQ(card.findChild<QLabel*>("emptyChannelListWidgetItemTitleLabel")->text(), "A");
    // A picture that cannot be read leaves the icon area empty.
    EXPECT_TRUE(card.findChild<QLabel*>("emptyChannelListWidgetItemIconLabel")->pixmap(Qt::ReturnByValue).isNull());
}

} // namespace
