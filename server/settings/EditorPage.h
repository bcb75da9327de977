#pragma once
// What the tab pages of the settings drawer and the pages of the create-channel wizard share: an
// ordered list of editors to which the three operations pass on, their change signals gathered
// into the page's own, the cross-checks that span two editors, and the layout pieces.

#include "settings/ChannelSettingsComponentWidget.h"

#include <QList>

class FolderPathsInputOutputRejectedWidget;
class FolderPathsOriginalsWidget;
class QBoxLayout;
class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class EditorPage : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit EditorPage(QWidget* parent = nullptr);

    // Every editor, in list order.
    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    // The first editor's problem; with none, the page's own check.
    QString validate() override;

    QList<ChannelSettingsComponentWidget*> editors() const { return m_editors; }

protected:
    // Lists an editor (named as the page names it) and passes its changes on as the page's.
    template <typename Editor>
    Editor* addEditor(Editor* editor, const char* objectName)
    {
        listEditor(editor, objectName);
        return editor;
    }
    virtual QString crossCheck() { return QString(); }
    static QString firstProblem(const QList<ChannelSettingsComponentWidget*>& editors);

private:
    void listEditor(ChannelSettingsComponentWidget* editor, const char* objectName);

    QList<ChannelSettingsComponentWidget*> m_editors;
};

namespace settings {

// A hot-folder channel's output, rejected and kept-originals folders must not lie in its input
// folder, where the recursive scan would feed the channel its own results. Marks every field
// concerned, then names the faults; empty when there are none. Judged on the paths, so folders
// that are yet to be created count. The sentences are the page's own: translated in the context
// of its class name.
QString checkInputContainment(const QObject* page, FolderPathsInputOutputRejectedWidget* folders,
                              FolderPathsOriginalsWidget* originals);

// The cloud tools need a key: "Please add an API key." when the key editor's field is empty and
// a switch of the cloud tools or upscale editor is on; translated in the context of the page's class.
QString checkCloudKeyPresent(const QObject* page, QWidget* keyEditor, QWidget* cloudEditor, QWidget* upscaleEditor);

// A vertical column with zero spacing, named, its content at the top.
QVBoxLayout* pageColumn(QBoxLayout* row, const char* objectName = nullptr);
// A separator line of the style sheet: vertical 1 x 209 px, or horizontal 1 px high.
QFrame* pageSeparator(QWidget* parent, const char* objectName, bool vertical);
// A rich-text explanation ("info" or "highlightedInfo") whose links open in the browser.
QLabel* explanationLabel(QWidget* parent, const char* objectName, const QString& text, const char* labelStyle);
// A frameless scroll area, fixed in width, that holds one widget and scrolls only vertically.
QScrollArea* labelScrollArea(QWidget* parent, const char* objectName, QWidget* content, int width);
// Sets the "errorState" of a top bar and restyles it at once.
void setTopBarError(QWidget* topBar, bool hasError);
bool topBarHasError(const QWidget* topBar);

}  // namespace settings
