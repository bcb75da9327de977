/*
 * Builds a modal box in two steps. setupForm() creates the labels and all four buttons, then the
 * constructor fits them to the caller's map: it sets the captions, hides the buttons not asked
 * for, widens the box for more than two, lays the button row out again and picks a default. A
 * click stores its type in m_clicked and accepts the dialog; closing it by Escape or the window
 * stores nothing.
 */
#include "widgets/MessageBoxDialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariant>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Widths in logical pixels: the normal box and the wide one used for more than two buttons.
const int kDialogWidth = 425;
const int kMessageWidth = 385;
const int kButtonWidth = 135;
const int kWideDialogWidth = 575;
// 535 plus two margins of 20 gives 575, as 385 gives 425; change each pair together.
const int kWideMessageWidth = 535;
const int kWideButtonWidth = 160;
const int kButtonHeight = 32;

// A free function has no tr(), so the class's context is named here; without a translation the
// text comes back as it is.
QString trForm(const char* text) { return QCoreApplication::translate("MessageBoxDialog", text); }

} // namespace

MessageBoxDialog::MessageBoxDialog(const QString& title, const QString& message,
                                   const QMap<ButtonType, QString>& buttons, QWidget* parent)
    : QDialog(parent)
{
    // Must come first: it creates the labels, the buttons and the row layout used below.
    setupForm();

    // If the resource cannot be opened, the dialog still works and just goes without this style
    // sheet.
    QFile styleSheet(QStringLiteral(":/Style/stylesheet.css"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    m_titleLabel->setText(title);
    m_messageLabel->setText(message);   // the label tells plain from rich text itself
    connect(m_messageLabel, &QLabel::linkActivated, this, &MessageBoxDialog::linkActivated);

    // Filled in key order, Cancel, Discard, Delete, Ok, so the order in the row does not depend on
    // the caller.
    QList<QPushButton*> shown;
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        const ButtonType type = it.key();
        QPushButton* button = it.value();
        if (buttons.contains(type)) {
            button->setText(buttons.value(type));
            connect(button, &QPushButton::clicked, this, [this, type] {
                // Stored before accept() ends exec(), so the caller can read the type as soon as
                // exec() returns.
                m_clicked = type;
                accept();
            });
            shown.append(button);
        } else {
            button->hide();
        }
    }

    // Three normal buttons need 3 * 135 = 405 pixels and would not fit in 385; three wide ones
    // take 480 of 535.
    if (shown.size() > 2) {
        setFixedWidth(kWideDialogWidth);
        m_messageLabel->setFixedWidth(kWideMessageWidth);
        for (QPushButton* button : shown)
            button->setFixedWidth(kWideButtonWidth);
    }

    // The row holds the shown buttons only, with a stretch between neighbours, so two buttons sit
    // at the row's ends and one fills its place alone.
    while (QLayoutItem* item = m_buttonLayout->takeAt(0))
        delete item;   // the buttons themselves stay, owned by the dialog
    for (int i = 0; i < shown.size(); ++i) {
        if (i > 0)
            m_buttonLayout->addStretch();
        m_buttonLayout->addWidget(shown.at(i));
    }

    // Ok wins over Delete. With neither, as for Cancel and Discard, no button becomes the default
    // and the focus policies stay as they were. isHidden() already works before the dialog is
    // shown, when isVisible() would be false for every button.
    QPushButton* chosen = nullptr;
    if (!m_buttons.value(Ok)->isHidden())
        chosen = m_buttons.value(Ok);
    else if (!m_buttons.value(Delete)->isHidden())
        chosen = m_buttons.value(Delete);
    if (chosen) {
        // The other buttons still take clicks but no focus, so Tab cannot move a key press onto
        // them.
        for (QPushButton* button : shown)
            if (button != chosen)
                button->setFocusPolicy(Qt::NoFocus);
        chosen->setDefault(true);
        chosen->setFocus();
    }
}

// Puts placeholder texts in place that the constructor replaces. Call it once, since it installs
// the dialog's layout and fills m_buttons.
void MessageBoxDialog::setupForm()
{
    setObjectName(QStringLiteral("MessageBoxDialog"));
    resize(kDialogWidth, 244);
    setMinimumSize(kDialogWidth, 0);
    setMaximumSize(kDialogWidth, QWIDGETSIZE_MAX);
    setWindowTitle(QString());

    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The dialog follows the layout's size hint, and the user cannot resize it.
    m_verticalLayout->setSizeConstraint(QLayout::SetFixedSize);
    // 20 px on each side: the message's width plus these margins is the dialog's fixed width.
    m_verticalLayout->setContentsMargins(20, 20, 20, 20);

    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName(QStringLiteral("horizontalLayout"));
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("messageBoxDialogTitleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setText(trForm("Title"));
    titleRow->addWidget(m_titleLabel);
    m_verticalLayout->addLayout(titleRow);

    auto* messageRow = new QHBoxLayout();
    messageRow->setObjectName(QStringLiteral("horizontalLayout1"));
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setLineWidth(0);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFocusPolicy(Qt::ClickFocus);
    // Created without a parent, as setWidget() below hands it to the scroll area.
    m_messageLabel = new QLabel();
    m_messageLabel->setObjectName(QStringLiteral("messageBoxDialogMessageLabel"));
    m_messageLabel->setFixedWidth(kMessageWidth);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    // With true the label would open links itself and linkActivated would not be emitted.
    m_messageLabel->setOpenExternalLinks(false);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                           | Qt::LinksAccessibleByKeyboard);
    m_messageLabel->setText(trForm("Message"));
    m_scrollArea->setWidget(m_messageLabel);
    messageRow->addWidget(m_scrollArea);
    m_verticalLayout->addLayout(messageRow);

    m_verticalLayout->addItem(new QSpacerItem(20, 26, QSizePolicy::Minimum, QSizePolicy::Fixed));

    m_buttonLayout = new QHBoxLayout();
    m_buttonLayout->setObjectName(QStringLiteral("buttonHorizontalLayout"));
    m_buttonLayout->setSpacing(0);
    struct ButtonDef {
        ButtonType type;
        const char* objectName;
        const char* role;
        const char* caption;
    };
    const ButtonDef buttonDefs[] = {
        {Cancel, "messageBoxDialogCancelButton", "dialogSecondary", "Cancel"},
        {Discard, "messageBoxDialogDiscardButton", "dialogSecondary", "Discard"},
        {Delete, "messageBoxDialogDeleteButton", "dialogSecondary", "Delete"},
        {Ok, "messageBoxDialogOkButton", "dialogPrimary", "OK"},
    };
    for (const ButtonDef& def : buttonDefs) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(def.objectName));
        button->setFixedSize(kButtonWidth, kButtonHeight);
        // Set before the constructor loads the style sheet, so a rule that selects on this
        // property matches at once.
        button->setProperty("buttonType", QString::fromLatin1(def.role));
        // Only the chosen default button reacts to Return; focus alone makes no button default.
        button->setAutoDefault(false);
        button->setText(trForm(def.caption));
        m_buttonLayout->addWidget(button);
        m_buttons.insert(def.type, button);
    }
    m_verticalLayout->addLayout(m_buttonLayout);

    m_verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

MessageBoxDialog::ButtonType MessageBoxDialog::clickedButtonType() const { return m_clicked; }

QPushButton* MessageBoxDialog::buttonTypeToButton(ButtonType type) const { return m_buttons.value(type, nullptr); }

// Searches the values, as the map is keyed by type. A null button is turned down and gives 0.
MessageBoxDialog::ButtonType MessageBoxDialog::buttonToButtonType(QPushButton* button) const
{
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it)
        if (it.value() == button && button)
            return it.key();
    return ButtonType(0);
}
