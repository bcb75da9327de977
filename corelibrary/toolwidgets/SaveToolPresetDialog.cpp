/*
 * Routes the Save button through savePreset instead of straight to accept(), so a name is checked
 * before the dialog closes. The checks run in order: empty, built-in, existing user preset. A
 * refused name just returns, leaving the dialog open with the text ready to edit. Both name lists
 * are copied at construction, so presets added while the dialog is open go unnoticed.
 */
#include "toolwidgets/SaveToolPresetDialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QPushButton* dialogButton(const QString& objectName, const QString& text, const char* buttonType, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFixedHeight(32);
    // Keeps a focused Cancel button from taking over as the default, so Return stays with Save.
    button->setAutoDefault(false);
    // A style sheet can select on this property. It is set before the button is first shown, as a
    // later change would need the style to be applied again.
    button->setProperty("buttonType", QString::fromLatin1(buttonType));
    return button;
}

} // namespace

SaveToolPresetDialog::SaveToolPresetDialog(const QList<QStringList>& builtInNames, const QStringList& userNames,
    QWidget* parent)
    : QDialog(parent)
    , m_builtInNames(builtInNames)
    , m_userNames(userNames)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SaveToolPresetDialog"));
    resize(610, 155);
    setWindowTitle(tr("Save preset"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    if (style.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromLatin1(style.readAll()));

    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(20);
    vertical->setContentsMargins(12, 12, 12, 12);

    auto* nameRow = new QHBoxLayout;
    nameRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    nameRow->setSpacing(40);
    m_label = new QLabel(tr("Preset Name"), this);
    m_label->setObjectName(QStringLiteral("textLabel"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("presetNameLineEdit"));
    m_nameEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    nameRow->addWidget(m_label);
    nameRow->addWidget(m_nameEdit);
    vertical->addLayout(nameRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout"));
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_cancelButton = dialogButton(QStringLiteral("cancelButton"), tr("Cancel"), "tertiary", this);
    m_saveButton = dialogButton(QStringLiteral("okButton"), tr("Save"), "secondary", this);
    m_saveButton->setDefault(true);
    // The field starts empty and textChanged has not fired yet, so the disabled state is set by
    // hand.
    m_saveButton->setEnabled(false);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addWidget(m_saveButton);
    vertical->addLayout(buttonRow);

    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &SaveToolPresetDialog::savePreset);
    // Only emptiness counts here: a single space already enables Save. Name clashes are left to
    // savePreset, so typing never opens a message.
    connect(m_nameEdit, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_saveButton->setEnabled(!text.isEmpty()); });
}

QString SaveToolPresetDialog::presetName() const { return m_nameEdit->text(); }

void SaveToolPresetDialog::savePreset()
{
    const QString name = m_nameEdit->text();
    // The default button is triggered by Return even while it is disabled.
    if (name.isEmpty())
        return;
    // Built-in names come first, so a name in both lists is refused without an offer to replace.
    // The match is exact and case-sensitive: "Warm" does not block "warm".
    for (const QStringList& group : m_builtInNames) {
        if (group.contains(name)) {
            QMessageBox::information(this, windowTitle(),
                tr("A built-in preset with the name '%1' already exists. Please enter a different name.").arg(name),
                QMessageBox::Ok, QMessageBox::NoButton);
            return;
        }
    }
    if (m_userNames.contains(name)) {
        const QMessageBox::StandardButton answer = QMessageBox::question(this, windowTitle(),
            tr("A preset with the name '%1' already exists. Do you want to replace the existing preset with a new one?")
                .arg(name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        // Escape or closing the question also gives No, so a preset is replaced only after an
        // explicit Yes.
        if (answer == QMessageBox::No)
            return;
    }
    // Reached with a name that is not empty, not built-in, and either new or confirmed for
    // replacement.
    accept();
}
