/*
 * Decides at start whether the release notes are due and, if so, shows them in a dialog whose
 * texts are built here as HTML. launch() compares the version of the notes with the one stored by
 * the previous start, overwrites the stored one, and leaves the dialog itself to a zero-delay
 * timer. The constructor then fills the layout: a graphic suited to the screen, the notes for the
 * server or the editor, and a row of buttons. Both sides of the comparison go through
 * versionTriple(), so only the first three parts of a version count.
 */
#include "ui/WhatsNewDialog.h"

#include "environment/Environment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

// The first three parts of FullVersion must not be lower than this: with notes 6.2.0 and a stored
// 6.1.9 the dialog would open at every start. The heading in serverNotes() spells the version out
// itself and has to be changed along with it.
const char* const WhatsNewDialog::NotesVersion = "6.2.0";
const char* const WhatsNewDialog::FullVersion = "6.2.0.3399";

namespace {

const char* const kSettingKey = "WhatsNewDialog/LastShownVersion";
const char* const kNotesPath = "/assets/redirect/v6-fr-whats-new.html";

// Serves the free functions below, which have no class tr() to call. The context is the class
// name, so their texts are looked up beside the dialog's own.
QString tr(const char* text) { return QCoreApplication::translate("WhatsNewDialog", text); }

QString listItems(const QStringList& items)
{
    return QStringLiteral("<li>") + items.join(QStringLiteral("</li><li>")) + QStringLiteral("</li>");
}

QString tripleText(const std::array<int, 3>& t)
{
    return QStringLiteral("%1.%2.%3").arg(t[0]).arg(t[1]).arg(t[2]);
}

QString serverNotes()
{
    const QString improvements = listItems({
        tr("More reliable cloud jobs: if an image fails to download, Fleetrun now retries up to 3 times instead of "
           "restarting the whole job"),
        tr("Error messages from the cloud API now show up in channel logs"),
        tr("Clearer logs when the image processor restarts, so routine restarts no longer look like errors"),
        tr("At log level 3, logs now record when image downloads and uploads start and finish"),
        tr("Image Skipping: You can now choose how Fleetrun handles images that don't need corrections, like clipart "
           "or graphics that are mostly one color"),
    });
    const QString fixes = listItems({
        tr("Fixed BG Replacement with color sometimes switching back to plain background removal"),
        tr("Fixed green boxes that sometimes appeared over faces in group photos"),
    });
    // All five values go in with one arg() call, which replaces them in a single pass, so a
    // percent sign followed by a digit in a translated note is not taken for a placeholder.
    return QStringLiteral(
               "<html lang=\"en\"><head><style>"
               "h2 { font-weight: normal; font-family: 'SF UI Text'; color: white; font-size: 18px; }"
               "h3 { font-weight: bold; font-family: 'SF UI Text'; color: white; font-size: 14px; }"
               "li { font-weight: normal; font-family: 'SF UI Text'; color: white; font-size: 14px; line-height: 18px; }"
               "</style></head><body><h2>%1</h2><h3>%2</h3><ul>%3</ul><h3>%4</h3><ul>%5</ul></body></html>")
        .arg(tr("What's new in Fleetrun 6.2.0"), tr("Improvements"), improvements, tr("Bug fixes"), fixes);
}

// The sibling editor's notes; nothing in the server asks for them.
QString editorNotes()
{
    return QStringLiteral("<html lang=\"en\"><body><h2>%1</h2></body></html>").arg(tr("What's new"));
}

} // namespace

// "6.2.0.3399" gives 6, 2, 0, and "6.2" gives 6, 2, -1, which sorts below 6.2.0 because the array
// starts out filled with -1.
std::array<int, 3> WhatsNewDialog::versionTriple(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    std::array<int, 3> triple{-1, -1, -1};
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        triple[i] = parts[i].toInt();   // not a number: 0
    return triple;
}

void WhatsNewDialog::launch(QWidget* parent, bool server)
{
    QSettings settings;
    const std::array<int, 3> current = versionTriple(QString::fromLatin1(NotesVersion));
    const std::array<int, 3> stored =
        versionTriple(settings.value(QLatin1String(kSettingKey), QStringLiteral("-1.-1.-1")).toString());
    // Has to come after the stored version was read, or this version would be compared with
    // itself. It is written whether or not the dialog follows.
    settings.setValue(QLatin1String(kSettingKey), QString::fromLatin1(FullVersion));
    qDebug() << "validating message" << tripleText(current) << tripleText(stored);
    // Arrays compare part by part from the left: a stored 6.1.9 is below 6.2.0 and shows the
    // notes, a stored 6.2.0.3399 counts as equal and does not, and with nothing stored -1.-1.-1 is
    // below 6.2.0 as well.
    if (current <= stored)
        return;
    QPointer<QWidget> owner(parent);
    QTimer::singleShot(0, parent, [owner, server] {
        WhatsNewDialog dialog(owner, server);
        dialog.exec();
    });
}

WhatsNewDialog::WhatsNewDialog(QWidget* parent, bool server)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("WhatsNewDialog"));
    resize(787, 569);
    setWindowTitle(tr("What's New"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    if (style.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(style.readAll()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 26, 24, 30);

    m_contentLabel = new QLabel(this);
    m_contentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_contentLabel->setAlignment(Qt::AlignCenter);
    auto* graphicRow = new QHBoxLayout;
    graphicRow->setContentsMargins(0, 0, 0, 0);
    graphicRow->setSpacing(0);
    graphicRow->addWidget(m_contentLabel);
    layout->addLayout(graphicRow);

    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setTextFormat(Qt::RichText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setText(server ? serverNotes() : editorNotes());
    layout->addWidget(m_textLabel);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    auto* buttons = new QHBoxLayout(frame);
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_closePushButton = new QPushButton(tr("Close"), frame);
    m_closePushButton->setObjectName(QStringLiteral("closePushButton"));
    m_closePushButton->setFlat(true);
    m_updatePushButton = new QPushButton(QIcon(QStringLiteral(":/images/ExternalLinkGreen.png")), tr("How do I update"), frame);
    m_updatePushButton->setObjectName(QStringLiteral("updatePushButton"));
    m_updatePushButton->setFlat(true);
    m_learnMorePushButton = new QPushButton(QIcon(QStringLiteral(":/images/ExternalLinkBlack.png")), tr("Learn More"), frame);
    m_learnMorePushButton->setObjectName(QStringLiteral("learnMorePushButton"));
    m_learnMorePushButton->setFlat(true);
    buttons->addWidget(m_closePushButton);
    buttons->addStretch();
    buttons->addWidget(m_updatePushButton);
    buttons->addWidget(m_learnMorePushButton);
    layout->addWidget(frame);

    // The sharper graphic on screens of two device pixels per point and more.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const bool sharp = screen && screen->devicePixelRatio() >= 2.0;
    const qreal ratio = sharp ? 2.0 : 1.0;
    QPixmap graphic(sharp ? QStringLiteral(":/images/whats-new-popup-graphic-fr_2x.png")
                          : QStringLiteral(":/images/whats-new-popup-graphic-fr.png"));
    graphic.setDevicePixelRatio(ratio);
    m_contentLabel->setPixmap(graphic);
    // width() and height() count device pixels, so they are divided by the ratio: a graphic 1000
    // pixels wide takes 500 points at ratio 2.
    m_contentLabel->setFixedSize(int(std::lround(graphic.width() / ratio)), int(std::lround(graphic.height() / ratio)));

    connect(m_closePushButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_learnMorePushButton, &QPushButton::clicked, this, [] {
        // Only the path is replaced; scheme and host stay those of learnMoreUrl().
        QUrl url = QUrl(Environment::learnMoreUrl());
        url.setPath(QLatin1String(kNotesPath));
        QDesktopServices::openUrl(url);
    });
    m_updatePushButton->hide();
    // Holds the dialog at the size its contents ask for, in place of the one given to resize()
    // above, and keeps the user from changing it. The hidden button takes no room in that size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
