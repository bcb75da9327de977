#pragma once
// The release notes of this version, shown once for each new version (the very first start
// included): the main window offers them when it is built, and they open as soon as the event loop
// runs. The version of the last start is kept under "WhatsNewDialog/LastShownVersion".

#include <QDialog>

#include <array>

class QLabel;
class QPushButton;

class WhatsNewDialog : public QDialog
{
    Q_OBJECT
public:
    // The version whose notes the dialog holds, and the full version written at every start.
    static const char* const NotesVersion;
    static const char* const FullVersion;

    // The what's-new rule: stores this version, then, when it is newer than the one stored before,
    // runs the dialog modally from the parent's event loop (a zero-delay timer with the parent as
    // context, so nothing runs once the parent is gone).
    static void launch(QWidget* parent, bool server);

    // A version text as major, minor, patch: parts split at ".", a part that is no number counts
    // as 0 and a missing part as -1; further parts are ignored.
    static std::array<int, 3> versionTriple(const QString& version);

    WhatsNewDialog(QWidget* parent, bool server);

private:
    QLabel* m_contentLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    QPushButton* m_closePushButton = nullptr;
    QPushButton* m_updatePushButton = nullptr;
    QPushButton* m_learnMorePushButton = nullptr;
};
