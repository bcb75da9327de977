// The About dialog's hidden parts: the language row is filled and hidden, the API key section
// shows only for the sibling editor's name and masks its key, and the update-status line takes
// its text and colour while it stays hidden.

#include "shell/AboutDialog.h"

#include "support/Shots.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// A fresh dialog is built for each application name, and the key section is judged twice: by what
// the shown dialog displays and by the static showsApiKeySection(). Both must give the row's
// value, so "atelion" in lower case must be refused by both.
TEST(AboutDialog, TheLanguageRowIsFilledAndHiddenAndTheKeySectionBelongsToTheSiblingEditor)
{
    const struct {
        const char* application;
        bool keySection;
    } cases[] = {
        {"Lumivo Fleetrun v5", false},
        {"Lumivo Atelion v5", true},
        {"Lumivo Atelion v3", true},
        {"Lumivo Deskvane v5", false},
        {"atelion", false},   // the product word is compared case-sensitively
    };
    for (const auto& c : cases) {
        AboutDialog dialog(QLatin1String(c.application), QStringLiteral("6.2.0.3399"), nullptr);
        // A child widget reports isVisible() as false while its window is hidden, so without
        // show() the expectations that the language row is hidden would pass without proving
        // anything.
        dialog.show();
        QApplication::processEvents();
        auto* languages = dialog.findChild<QComboBox*>(QStringLiteral("languageComboBox"));
        ASSERT_NE(languages, nullptr);
        EXPECT_GE(languages->count(), 1) << c.application;
        EXPECT_EQ(languages->currentData().toString(), "en");
        EXPECT_FALSE(languages->isVisible()) << c.application;
        EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("languageLabel"))->isVisible()) << c.application;
        auto* section = dialog.findChild<QWidget*>(QStringLiteral("apiKeySection"));
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->isVisible(), c.keySection) << c.application;
        EXPECT_EQ(AboutDialog::showsApiKeySection(QLatin1String(c.application)), c.keySection);
        auto* key = section->findChild<QLineEdit*>(QStringLiteral("apiKeyLineEdit"));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    }
}

TEST(AboutDialog, UpdateStatusTakesItsTextAndColourAndStaysHidden)
{
    const struct {
        bool available;
        const char* version;
        const char* text;
        QColor colour;
    } cases[] = {
        {true, "6.3.0.3500", "Version 6.3.0.3500 is available", QColor(34, 197, 94)},
        {false, "", "You're up to date", QColor(171, 178, 191)},
    };
    AboutDialog dialog(QStringLiteral("Lumivo Fleetrun v5"), QStringLiteral("6.2.0.3399"), nullptr);
    dialog.show();
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("labelUpdateStatus"));
    ASSERT_NE(status, nullptr);
    for (const auto& c : cases) {
        dialog.updateUpdateStatus(c.available, QLatin1String(c.version));
        EXPECT_EQ(status->text(), c.text);
        EXPECT_FALSE(status->isVisible());
        // The label is hidden, so its size need not fit the text. Resizing it to its size hint
        // gives grab(), which also paints hidden widgets, room for the whole line.
        status->resize(status->sizeHint());
        const QImage picture = status->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The colour is looked for in the painted pixels, so the test holds however the dialog
        // sets it. A label with the right text in the wrong colour fails here.
        EXPECT_GT(shots::countColour(picture, picture.rect(), c.colour, 24), 10) << c.text;
    }
}

} // namespace
