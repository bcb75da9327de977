/*
 * Moves a channel's name, description and auto-start flag between the channel and their input
 * fields. readChannel loads a field, and edits stay there until fillChannel writes them into the
 * channel it is given. A changed field emits channelSettingsChanged(false), even when readChannel
 * made the change. Only the name is checked: validate returns an empty string for an accepted
 * name, or else the message to show, and sets the field's error mark to match.
 */
#include "settings/GeneralEditors.h"

#include "channels/Channel.h"
#include "channels/ChannelManager.h"
#include "settings/CustomLineEdit.h"
#include "settings/CustomPlainTextEdit.h"
#include "settings/EditorParts.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace settings;

GeneralChannelNameWidget::GeneralChannelNameWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_lineEdit(new CustomLineEdit(this))
{
    setObjectName(QStringLiteral("GeneralChannelNameWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "channelNameLabel", tr("Channel name"), "caption"));
    m_lineEdit->setObjectName(QStringLiteral("channelNameLineEdit"));
    m_lineEdit->setFixedHeight(30);
    m_lineEdit->setPlaceholderText(QStringLiteral("Channel name"));
    layout->addWidget(m_lineEdit);

    // textChanged, unlike textEdited, also fires for setText, so loading a channel announces its
    // name as typing does. The name is escaped for the rich-text tool tip, where "<b>" would
    // otherwise act as markup.
    connect(m_lineEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        emit channelSettingsChanged(false);
        emit channelNameChanged(text);
        m_lineEdit->setToolTip(richToolTip(text.toHtmlEscaped()));
    });
}

void GeneralChannelNameWidget::readChannel(const Channel* channel)
{
    m_lineEdit->setText(channel->name());
    // setText leaves the cursor at the end, which would scroll a long name to its tail; position 0
    // shows its beginning.
    m_lineEdit->setCursorPosition(0);
    // Kept so that validate can leave this channel out when it looks for duplicates.
    m_channel = channel;
}

void GeneralChannelNameWidget::fillChannel(Channel* channel)
{
    channel->setName(m_lineEdit->text());
}

QString GeneralChannelNameWidget::validate()
{
    // Blanks around a name are no part of what tells it apart: "   " is no name at all.
    const QString name = m_lineEdit->text();
    // The length leaves out the outer blanks: "  ab  " counts 2 characters and is refused, "  abc"
    // counts 3 and passes this check.
    const int length = name.trimmed().size();
    QString message;
    if (length == 0) {
        message = tr("Please give the channel a name.");
    } else if (length < MinimumLength || length > MaximumLength) {
        // The limits are spelled out in the text, so it has to change along with MinimumLength and
        // MaximumLength. Both bounds are accepted: 500 characters pass, 501 do not.
        message = tr("The channel name should be between 3 and 500 characters long.");
    } else if (m_channelManager) {
        for (const Channel* other : m_channelManager->channels()) {
            // The edited channel is excluded by identity, or keeping its own name would be
            // refused. Until a channel is read m_channel is null, and every channel counts.
            if (other != m_channel && other->name() == name) {
                message = tr("A channel with this name already exists.");
                break;
            }
        }
    }
    m_lineEdit->setHasError(!message.isEmpty());
    return message;
}

GeneralChannelDescriptionWidget::GeneralChannelDescriptionWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_textEdit(new CustomPlainTextEdit(this))
{
    setObjectName(QStringLiteral("GeneralChannelDescriptionWidget"));
    QVBoxLayout* layout = editorLayout(this);
    layout->addWidget(styledLabel(this, "channelDescriptionLabel", tr("Channel description"), "caption"));
    m_textEdit->setObjectName(QStringLiteral("descriptionPlainTextEdit"));
    m_textEdit->setFixedHeight(124);
    m_textEdit->setFrameShape(QFrame::StyledPanel);
    m_textEdit->setFrameShadow(QFrame::Plain);
    m_textEdit->setPlaceholderText(tr("Add a description for this channel (optional)"));
    m_textEdit->setAccessibleName(QStringLiteral("GeneralChannelDescriptionWidget/descriptionPlainTextEdit"));
    // By default QPlainTextEdit inserts a tab character; this lets Tab move on to the next field.
    m_textEdit->setTabChangesFocus(true);
    layout->addWidget(m_textEdit);

    connect(m_textEdit, &QPlainTextEdit::textChanged, this, [this] {
        emit channelSettingsChanged(false);
        m_textEdit->setToolTip(richToolTip(m_textEdit->toPlainText().toHtmlEscaped()));
    });
}

void GeneralChannelDescriptionWidget::readChannel(const Channel* channel)
{
    m_textEdit->setPlainText(channel->description());
}

void GeneralChannelDescriptionWidget::fillChannel(Channel* channel)
{
    channel->setDescription(m_textEdit->toPlainText());
}

GeneralAutoStartWidget::GeneralAutoStartWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this))
{
    setObjectName(QStringLiteral("GeneralAutoStartWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "autoStartLabel", tr("Auto-Start"), "heading"), m_switch);
    layout->addWidget(infoLabel(this, "infoLabel",
        tr("If this setting is enabled, the channel will start automatically every time the application starts up.")));
    connect(m_switch, &QRadioButton::toggled, this, [this] { emit channelSettingsChanged(false); });
}

void GeneralAutoStartWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->isAutoStart());
}

void GeneralAutoStartWidget::fillChannel(Channel* channel)
{
    channel->setAutoStart(m_switch->isChecked());
}
