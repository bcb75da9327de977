#pragma once
// The building blocks every editor of the settings editor shares, so that each lays out its
// captions, switches and notes the same way and the style sheet finds them by the same names.

#include <QString>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace settings {

// Width of every editor, in pixels.
constexpr int EditorWidth = 320;

// An editor's vertical layout: fixed width, no outer margins.
QVBoxLayout* editorLayout(QWidget* editor, int spacing = -1);
// A label with its object name and "labelStyle" ("caption", "heading", "info" ...).
QLabel* styledLabel(QWidget* parent, const char* objectName, const QString& text, const char* labelStyle);
// An "info" label that wraps words.
QLabel* infoLabel(QWidget* parent, const char* objectName, const QString& text);
// An on/off switch: a radio button without text, indicator on the right, "radioButtonStyle" switch.
QRadioButton* switchButton(QWidget* parent, const char* objectName = "enablerButton");
// A row of a heading label, a stretch and a switch, added to `layout`.
QHBoxLayout* switchRow(QBoxLayout* layout, QLabel* label, QRadioButton* button, const char* objectName = nullptr);
// A separator line of the style sheet ("frameType" separator).
QFrame* separatorLine(QWidget* parent, const char* objectName, bool vertical);
// A rich-text tool tip.
QString richToolTip(const QString& text);
// A label whose links go to the editor: they are reported, not opened.
void reportLinks(QLabel* label);
// A label whose links open in the system's browser; its text can be selected.
void openLinks(QLabel* label);

}  // namespace settings
