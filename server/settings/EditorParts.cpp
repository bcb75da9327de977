/*
 * Small factory functions that create or configure the labels, switches, rows and lines of an
 * editor. The look is not set here but left to the style sheet, which selects widgets by object
 * name and by dynamic properties such as labelStyle; those strings must therefore match the style
 * sheet. New widgets get the given parent, which owns them.
 */
#include "settings/EditorParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QVariant>

namespace settings {

QVBoxLayout* editorLayout(QWidget* editor, int spacing)
{
    // Equal minimum and maximum fix the width while the height stays free.
    editor->setMinimumWidth(EditorWidth);
    editor->setMaximumWidth(EditorWidth);
    auto* layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative value, the default, leaves the spacing to the style; 0 is a real setting and
    // removes the gaps.
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

QLabel* styledLabel(QWidget* parent, const char* objectName, const QString& text, const char* labelStyle)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setProperty("labelStyle", QLatin1String(labelStyle));
    return label;
}

QLabel* infoLabel(QWidget* parent, const char* objectName, const QString& text)
{
    QLabel* label = styledLabel(parent, objectName, text, "info");
    label->setWordWrap(true);
    return label;
}

QRadioButton* switchButton(QWidget* parent, const char* objectName)
{
    auto* button = new QRadioButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setMinimumWidth(30);
    button->setLayoutDirection(Qt::RightToLeft);
    button->setProperty("radioButtonStyle", QStringLiteral("switch"));
    // The only radio button among its siblings, so it is not exclusive with any other.
    button->setAutoExclusive(false);
    return button;
}

QHBoxLayout* switchRow(QBoxLayout* layout, QLabel* label, QRadioButton* button, const char* objectName)
{
    auto* row = new QHBoxLayout;
    if (objectName)
        row->setObjectName(QLatin1String(objectName));
    row->addWidget(label);
    // The stretch takes the spare width, which keeps the label at one end and the switch at the
    // other.
    row->addStretch();
    row->addWidget(button);
    layout->addLayout(row);
    return row;
}

QFrame* separatorLine(QWidget* parent, const char* objectName, bool vertical)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(objectName));
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    line->setProperty("frameType", QStringLiteral("separator"));
    return line;
}

QString richToolTip(const QString& text)
{
    // The html element makes Qt treat the tip as rich text, and rich tool tips wrap long lines.
    return QStringLiteral("<html>%1</html>").arg(text);
}

void reportLinks(QLabel* label)
{
    // With this off, QLabel emits linkActivated on a click, which the editor can connect to.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
}

void openLinks(QLabel* label)
{
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
}

}  // namespace settings
