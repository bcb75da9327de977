/*
 * Treats a list of editors as one editor and supplies the checks and widgets that pages have in
 * common. Reading, filling and validating walk the list in the order in which editors were added,
 * and a change in a listed editor is emitted again as the page's own. Validation has two stages:
 * the editors judge themselves first, and the page's cross-check runs when none of them objects.
 * The free functions below take the page as an argument for translation and report problems as
 * strings, with empty meaning none.
 */
#include "settings/EditorPage.h"

#include "settings/FolderContainment.h"
#include "settings/FolderPathEditors.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

EditorPage::EditorPage(QWidget* parent) : ChannelSettingsComponentWidget(parent) {}

void EditorPage::listEditor(ChannelSettingsComponentWidget* editor, const char* objectName)
{
    // The object name is how style sheets and findChild calls reach the editor. The list holds
    // plain pointers, so a listed editor has to live as long as the page uses it.
    editor->setObjectName(QLatin1String(objectName));
    m_editors.append(editor);
    connect(editor, &ChannelSettingsComponentWidget::channelSettingsChanged, this,
            &ChannelSettingsComponentWidget::channelSettingsChanged);
}

void EditorPage::readChannel(const Channel* channel)
{
    for (ChannelSettingsComponentWidget* editor : m_editors)
        editor->readChannel(channel);
}

void EditorPage::fillChannel(Channel* channel)
{
    for (ChannelSettingsComponentWidget* editor : m_editors)
        editor->fillChannel(channel);
}

QString EditorPage::validate()
{
    // A cross-check can rely on each editor having passed its own validation, for example on
    // required fields being filled.
    const QString problem = firstProblem(m_editors);
    return problem.isEmpty() ? crossCheck() : problem;
}

QString EditorPage::firstProblem(const QList<ChannelSettingsComponentWidget*>& editors)
{
    // Stops at the first problem, so list order decides which message the user sees when several
    // editors have one.
    for (ChannelSettingsComponentWidget* editor : editors) {
        const QString problem = editor->validate();
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

namespace settings {

QString checkInputContainment(const QObject* page, FolderPathsInputOutputRejectedWidget* folders,
                              FolderPathsOriginalsWidget* originals)
{
    // metaObject is virtual, so this yields the page's most derived class and not QObject; the
    // translations are looked up under that name.
    const char* context = page->metaObject()->className();
    const QString input = folders->inputFolderPath();
    const bool output = folderContains(input, folders->outputFolderPath());
    const bool rejected = folderContains(input, folders->rejectedFolderPath());
    // A path left in the originals field does not count while the switch is off.
    const bool kept = originals->originalsEnabled() && folderContains(input, originals->originalsFolderPath());
    // All three marks are set on each call, true or false, so a mark from an earlier call goes
    // away once its folder has been moved out.
    folders->setOutputFolderHasError(output);
    folders->setRejectedFolderHasError(rejected);
    originals->setOriginalsFolderHasError(kept);
    // With input /in, output /in/out and rejected /in/bad the sum is 2 and the combined sentence
    // is returned; with only the output inside, it is 1 and the output is named below.
    const int faults = int(output) + int(rejected) + int(kept);
    if (faults > 1)
        return QCoreApplication::translate(context, "The input folder shouldn't contain the output/rejected/originals folder.");
    if (output)
        return QCoreApplication::translate(context, "The input folder shouldn't contain the output folder.");
    if (rejected)
        return QCoreApplication::translate(context, "The input folder shouldn't contain the rejected folder.");
    if (kept)
        return QCoreApplication::translate(context, "The input folder shouldn't contain the originals folder.");
    return QString();
}

QString checkCloudKeyPresent(const QObject* page, QWidget* keyEditor, QWidget* cloudEditor, QWidget* upscaleEditor)
{
    // Takes the first line edit found inside the key editor, whatever its name. Any text in it
    // ends the check, before the switches are looked at.
    const auto* field = keyEditor->findChild<QLineEdit*>();
    if (field && !field->text().isEmpty())
        return QString();
    // The switches are found by object name, so renaming one in its editor makes it count as off
    // here, as does a missing button.
    auto isOn = [](QWidget* editor, const char* name) {
        const auto* button = editor->findChild<QRadioButton*>(QLatin1String(name));
        return button && button->isChecked();
    };
    if (isOn(cloudEditor, "glassesGlareRemovalButton") || isOn(cloudEditor, "backgroundRemovalButton")
        || isOn(upscaleEditor, "enablerButton"))
        return QCoreApplication::translate(page->metaObject()->className(), "Please add an API key.");
    return QString();
}

QVBoxLayout* pageColumn(QBoxLayout* row, const char* objectName)
{
    auto* column = new QVBoxLayout;
    if (objectName)
        column->setObjectName(QLatin1String(objectName));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    row->addLayout(column);
    return column;
}

QFrame* pageSeparator(QWidget* parent, const char* objectName, bool vertical)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(objectName));
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    if (vertical)
        line->setFixedSize(1, 209);
    else
        line->setFixedHeight(1);
    line->setProperty("frameType", QStringLiteral("separator"));
    return line;
}

QLabel* explanationLabel(QWidget* parent, const char* objectName, const QString& text, const char* labelStyle)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setProperty("labelStyle", QLatin1String(labelStyle));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    // Link handling is turned on just for texts that hold an anchor tag with attributes; other
    // explanations keep the label's default interaction.
    if (text.contains(QLatin1String("<a "))) {
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
    }
    return label;
}

QScrollArea* labelScrollArea(QWidget* parent, const char* objectName, QWidget* content, int width)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QLatin1String(objectName));
    area->setFixedWidth(width);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content follow the width of the viewport, so a wrapping label breaks its lines
    // there instead of being cut off, as there is no horizontal scroll bar.
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::ClickFocus);
    area->setWidget(content);
    return area;
}

void setTopBarError(QWidget* topBar, bool hasError)
{
    // A style sheet does not re-evaluate its property selectors when a dynamic property changes;
    // unpolishing and polishing makes it do so. The empty string is the error-free value that
    // topBarHasError tests for.
    topBar->setProperty("errorState", hasError ? QStringLiteral("error") : QString());
    topBar->style()->unpolish(topBar);
    topBar->style()->polish(topBar);
    topBar->update();
}

// A bar whose property was never set yields an invalid variant, which converts to an empty string
// and so means no error.
bool topBarHasError(const QWidget* topBar) { return !topBar->property("errorState").toString().isEmpty(); }

}  // namespace settings
