/*
 * Maps three checkable buttons to a channel's log level and back. readChannel() checks the button
 * for the stored level, fillChannel() writes the level of the checked one, and a click in between
 * announces a settings change. The buttons themselves hold the state; no level is stored here.
 */
#include "ui/LogLevelWidget.h"

#include "channels/Channel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVariant>
#include <QPushButton>

LogLevelWidget::LogLevelWidget(QWidget* parent) : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("LogLevelWidget"));
    resize(400, 300);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(10);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->addLayout(row);
    outer->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* label = new QLabel(tr("Logging level:"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setProperty("labelStyle", QStringLiteral("heading"));
    row->addWidget(label);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    auto* buttons = new QHBoxLayout(frame);
    buttons->setSpacing(15);
    buttons->setContentsMargins(0, 0, 0, 0);
    row->addWidget(frame);

    // Builds one level button. Auto-exclusion works among buttons with the same parent, so each
    // has to be a child of the frame; with different parents several could be checked at once.
    const auto makeButton = [this, frame, buttons](const char* name, const QString& tip) {
        auto* button = new QPushButton(frame);
        button->setObjectName(QLatin1String(name));
        // The html tag makes Qt treat the tip as rich text, which wraps long lines instead of
        // showing one wide strip.
        button->setToolTip(QStringLiteral("<html>%1</html>").arg(tip));
        button->setFixedSize(32, 32);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setIconSize(QSize(28, 28));
        button->setCheckable(true);
        button->setAutoExclusive(true);
        buttons->addWidget(button);
        // clicked() comes from the user and not from setChecked(), so loading a channel reports no
        // change. A click on the button already checked leaves it checked and still emits, with
        // true.
        connect(button, &QPushButton::clicked, this, [this, button] { emit channelSettingsChanged(button->isChecked()); });
        return button;
    };
    m_level1 = makeButton("level1PushButton", tr("Only log errors: image correction errors, connection errors, etc."));
    m_level2 = makeButton("level2PushButton", tr("Log errors and successful corrections"));
    m_level3 = makeButton("level3PushButton", tr("Verbose logging: errors, successes, process starting, etc."));
}

void LogLevelWidget::readChannel(const Channel* channel)
{
    // Without a channel the buttons keep their state, unlike the logging switch, which goes to
    // off.
    if (!channel)
        return;
    switch (channel->logLevel()) {
    case Logger::Level::Error:
        // Checking one button unchecks the others through their exclusivity, so no explicit reset
        // is needed.
        m_level1->setChecked(true);
        break;
    case Logger::Level::Finished:
        m_level2->setChecked(true);
        break;
    case Logger::Level::Verbose:
        m_level3->setChecked(true);
        break;
    }
}

void LogLevelWidget::fillChannel(Channel* channel)
{
    if (!channel)
        return;
    // Before the first read or click no button is checked; then no branch applies and the channel
    // keeps its level.
    if (m_level1->isChecked())
        channel->setLogLevel(Logger::Level::Error);
    else if (m_level2->isChecked())
        channel->setLogLevel(Logger::Level::Finished);
    else if (m_level3->isChecked())
        channel->setLogLevel(Logger::Level::Verbose);
}
