/*
 * Drives a channel-type pop-up by synthetic events and checks where it opens, what it shows, what
 * it reports and when it goes away. A small fixture owns the pop-up through a parent widget and
 * records the emitted channel types, so a choice is judged by what reached that list. Hovering is
 * simulated by events sent straight to an item, after which the pop-up is grabbed as an image and
 * searched for the highlight colour. Dismissal is seen through a guarded pointer that turns null
 * once the pop-up has been deleted.
 */
#include "settings/CreateChannelPopup.h"
#include "settings/CreateChannelPopupItem.h"
#include "support/SettingsTestSupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace settingstest;

namespace {

const QColor kHighlight(0x28, 0x4B, 0x60);

// The owner is declared before the pop-up because members are initialised in that order and the
// pop-up takes its address. The QPointer becomes null if the pop-up deletes itself first;
// otherwise the owner deletes it as its child.
struct Popup {
    QWidget owner;
    QPointer<CreateChannelPopup> popup = new CreateChannelPopup(&owner);
    QList<Channel::Type> chosen;
    Popup()
    {
        QObject::connect(popup, &CreateChannelPopup::createChannel, [this](Channel::Type t) { chosen.append(t); });
    }
    CreateChannelPopupItem* item(const char* name) { return child<CreateChannelPopupItem>(popup, name); }
};

// sendEvent delivers at once and takes no ownership, so the event can live on the stack and the
// real cursor stays where it is.
void hover(QWidget* w, bool inside)
{
    QEvent e(inside ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

TEST(CreateChannelPopupTest, ShowAtPutsTheRightEdgeAtThePoint)
{
    Popup p;
    p.popup->showAt(QPoint(1000, 300));
    // The point is the last column inside the pop-up: 481 + 520 - 1 = 1000. The top sits 2 below
    // the requested 300.
    EXPECT_EQ(p.popup->pos(), QPoint(481, 302));
    EXPECT_EQ(p.popup->size(), QSize(520, 140));
    EXPECT_TRUE(p.popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(p.popup->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(p.popup->property("isGroup").toBool());
    EXPECT_EQ(child<QFrame>(p.popup, "horizontalSeparatorLineFrame")->property("frameType").toString(), "separator");
}

TEST(CreateChannelPopupTest, ItemsCarryTheirTextsAndReportTheirKind)
{
    Popup p;
    p.popup->show();
    CreateChannelPopupItem* hot = p.item("createHotFolderItem");
    CreateChannelPopupItem* target = p.item("createTargetChannelItem");
    EXPECT_EQ(hot->title(), "Create Hot Folder channel");
    EXPECT_EQ(child<QLabel>(hot, "createChannelPopupItemTitleLabel")->text(), "Create Hot Folder channel");
    EXPECT_EQ(child<QLabel>(hot, "createChannelPopupItemSubtitleLabel")->text(),
              "Automatically detects and processes files from a specified folder");
    EXPECT_EQ(target->subtitle(), "Locates and processes files directly in their original storage location");
    EXPECT_EQ(target->iconPath(), ":/Style/Images/channel-type-target-channel.svg");
    EXPECT_FALSE(child<QLabel>(hot, "createChannelPopupItemIconLabel")->pixmap(Qt::ReturnByValue).isNull());

    // A release without a preceding press is enough to choose, and the right button counts like
    // the left.
    QTest::mouseRelease(hot, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(target, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(p.chosen, (QList<Channel::Type>{Channel::Type::Watch, Channel::Type::Mark}));
    EXPECT_TRUE(p.popup->isVisible());   // the pop-up does not close on a choice
}

TEST(CreateChannelPopupTest, SettingAPropertyToItsValueAnnouncesNothing)
{
    CreateChannelPopupItem item;
    QSignalSpy spy(&item, &CreateChannelPopupItem::titleChanged);
    item.setTitle("A");
    item.setTitle("A");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(child<QLabel>(&item, "createChannelPopupItemTitleLabel")->text(), "A");
}

TEST(CreateChannelPopupTest, HighlightFollowsThePointerWithRoundedCorners)
{
    Popup p;
    p.popup->show();
    pump();
    CreateChannelPopupItem* hot = p.item("createHotFolderItem");
    CreateChannelPopupItem* target = p.item("createTargetChannelItem");
    QFrame* line = child<QFrame>(p.popup, "horizontalSeparatorLineFrame");

    hover(hot, true);
    QImage image = grab(p.popup);
    const QRect upper = hot->geometry();
    const QRect lower = target->geometry();
    // The inset of 20 keeps the search away from item edges and rounded corners. Item geometry
    // serves directly as image coordinates, so both must share an origin and a scale.
    EXPECT_TRUE(containsColor(image, upper.adjusted(20, 20, -20, -20), kHighlight, 2));
    EXPECT_FALSE(containsColor(image, lower.adjusted(20, 20, -20, -20), kHighlight, 2));
    // The top-left corner lies outside the rounded pop-up and stays unpainted.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

    // Qt pairs leave and enter for a real pointer; here both must be sent, or the first item would
    // never learn that the pointer left.
    hover(hot, false);
    hover(target, true);
    image = grab(p.popup);
    EXPECT_FALSE(containsColor(image, upper.adjusted(20, 20, -20, -20), kHighlight, 2));
    EXPECT_TRUE(containsColor(image, lower.adjusted(20, 20, -20, -20), kHighlight, 2));
    EXPECT_FALSE(containsColor(image, line->geometry(), kHighlight, 2));
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
}

TEST(CreateChannelPopupTest, PressingOutsideClosesAndDeletesIt)
{
    Popup p;
    p.popup->showAt(QPoint(700, 200));
    pump();
    // The position is relative to the pop-up, so negative values fall outside it. Deletion may
    // come later from the event loop, hence the wait.
    QTest::mousePress(p.popup, Qt::LeftButton, {}, QPoint(-20, -20));
    ASSERT_TRUE(waitUntil([&] { return p.popup.isNull(); }, 60000));
}

}  // namespace
