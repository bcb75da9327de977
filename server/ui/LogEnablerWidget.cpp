/*
 * Presents a channel's logging flag as an on/off switch. readChannel() loads the flag,
 * fillChannel() stores it, and a toggle in between emits channelSettingsChanged() first and
 * changed() second.
 */
#include "ui/LogEnablerWidget.h"

#include "channels/Channel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVariant>
#include <QRadioButton>

LogEnablerWidget::LogEnablerWidget(QWidget* parent) : ChannelSettingsComponentWidget(parent)
{
    setObjectName(QStringLiteral("LogEnablerWidget"));
    resize(400, 300);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("Enable logging:"), this);
    label->setObjectName(QStringLiteral("label_2"));
    label->setProperty("labelStyle", QStringLiteral("heading"));
    layout->addWidget(label);
    m_switch = new QRadioButton(this);
    m_switch->setObjectName(QStringLiteral("enableRadioButton"));
    m_switch->setProperty("radioButtonStyle", QStringLiteral("switch"));
    m_switch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A lone radio button would refuse to be switched off by a click.
    m_switch->setAutoExclusive(false);
    layout->addWidget(m_switch);
    // toggled() also fires when readChannel() alters the state, which clicked() would not. It
    // stays silent when the state is the same, so reading two channels in a row with equal flags
    // reports nothing for the second.
    connect(m_switch, &QRadioButton::toggled, this, [this](bool checked) {
        emit channelSettingsChanged(false);
        emit changed(checked);
    });
}

void LogEnablerWidget::readChannel(const Channel* channel)
{
    // No channel reads as off, which emits a toggle if the switch was on.
    m_switch->setChecked(channel && channel->isLoggingEnabled());
}

void LogEnablerWidget::fillChannel(Channel* channel)
{
    if (channel)
        channel->setLoggingEnabled(m_switch->isChecked());
}
