/*
 * Builds the six pages for the chosen channel type in one stack, connects editors that sit on
 * different pages and leads the user through the steps. Next and Skip go on only if the current
 * page validates, and all pages are validated once more before the dialog is accepted; Back moves
 * without a check. Each page change goes through the stack's index, whose signal lets showStep()
 * refresh the subtitle and buttons. Several places name pages by number, so their order cannot be
 * changed in one spot alone.
 */
#include "settings/CreateChannelWizardDialog.h"

#include "channels/MarkChannel.h"
#include "channels/WatchChannel.h"
#include "settings/AiUpscaleWidget.h"
#include "settings/EditorPage.h"
#include "settings/FolderPathEditors.h"
#include "settings/OutputEditors.h"
#include "settings/ToolsCloudWidget.h"
#include "settings/WizardPages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace settings;

namespace {

// Indexed by page number, so the entries must keep the order in which the constructor adds the
// pages. The macro only marks the texts for translation; getSubtitle() translates them when they
// are shown, under the same context name.
const char* const kStepTitles[] = {
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "General settings"),
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "Folder paths"),
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "Tools (Local)"),
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "Tools (Cloud)"),
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "Input settings"),
    QT_TRANSLATE_NOOP("CreateChannelWizardDialog", "Output settings"),
};
// Bounds the index into kStepTitles. It has to grow with the table and with the pages in the
// stack.
constexpr int StepCount = 6;

}  // namespace

// The widgets that the methods need after construction. It holds plain pointers; the widgets
// belong to their Qt parents.
struct CreateChannelWizardDialog::Form {
    QFrame* topBar;
    QLabel* title;
    QLabel* subtitle;
    QStackedWidget* stack;
    QPushButton* skip;
    QPushButton* back;
    QPushButton* next;
};

// The type decides which classes serve as pages 1 and 4; the other four pages are the same for
// both kinds. The managers are only handed on to the pages, and the dialog keeps no pointer to
// them.
CreateChannelWizardDialog::CreateChannelWizardDialog(Channel::Type type, ChannelManager* channelManager,
                                                     PresetManager* presetManager,
                                                     CropPresetManager* cropPresetManager, QWidget* parent)
    : QDialog(parent), m_form(new Form), m_type(type)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CreateChannelWizardDialog"));
    setFixedSize(726, 710);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("Creating new channel"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 40);
    layout->setSpacing(0);
    m_form->topBar = new QFrame(this);
    m_form->topBar->setObjectName(QStringLiteral("createChannelWizardDialogTopBarFrame"));
    m_form->topBar->setFixedHeight(98);
    auto* barLayout = new QVBoxLayout(m_form->topBar);
    barLayout->setContentsMargins(30, 30, 30, 15);
    m_form->title = new QLabel(m_form->topBar);
    m_form->title->setObjectName(QStringLiteral("titleLabel"));
    // The same label shows validation problems, which can be longer than the heading and need to
    // wrap.
    m_form->title->setWordWrap(true);
    barLayout->addWidget(m_form->title);
    m_form->subtitle = new QLabel(tr("Step"), m_form->topBar);
    m_form->subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    barLayout->addWidget(m_form->subtitle);
    layout->addWidget(m_form->topBar);

    auto* separatorRow = new QHBoxLayout;
    separatorRow->setContentsMargins(30, 0, 30, 0);
    separatorRow->addWidget(pageSeparator(this, "horizontalSeparatorLineFrame", false));
    layout->addLayout(separatorRow);
    layout->addSpacing(15);

    auto* stackRow = new QHBoxLayout;
    stackRow->setContentsMargins(30, 0, 30, 0);
    m_form->stack = new QStackedWidget(this);
    m_form->stack->setObjectName(QStringLiteral("stackedWidget"));
    stackRow->addWidget(m_form->stack);
    layout->addLayout(stackRow);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(30, 0, 30, 0);
    buttons->setSpacing(0);
    m_form->skip = new QPushButton(tr("Skip next steps and create a channel"), this);
    m_form->skip->setObjectName(QStringLiteral("createChannelSkipButton"));
    m_form->skip->setProperty("buttonType", QStringLiteral("secondary"));
    m_form->skip->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take the Enter key. Switching it off here and for Back leaves Enter to Next.
    m_form->skip->setAutoDefault(false);
    buttons->addWidget(m_form->skip);
    buttons->addStretch();
    m_form->back = new QPushButton(tr("Back"), this);
    m_form->back->setObjectName(QStringLiteral("createChannelBackButton"));
    m_form->back->setFixedSize(120, 32);
    m_form->back->setProperty("buttonType", QStringLiteral("dialogSecondary"));
    m_form->back->setAutoDefault(false);
    buttons->addWidget(m_form->back);
    buttons->addSpacing(22);
    m_form->next = new QPushButton(tr("Next"), this);
    m_form->next->setObjectName(QStringLiteral("createChannelNextButton"));
    m_form->next->setFixedSize(120, 32);
    m_form->next->setProperty("buttonType", QStringLiteral("dialogPrimary"));
    m_form->next->setDefault(true);
    buttons->addWidget(m_form->next);
    layout->addLayout(buttons);

    // The pages in step order, each set up as it is added.
    auto* general = new GeneralWizardPageWidget;
    general->setChannelManager(channelManager);
    m_form->stack->addWidget(general);
    // Either branch adds exactly one page, so the numbers of the later pages are the same for both
    // types.
    if (type == Channel::Type::Watch) {
        auto* folders = new WatchChannelFolderPathsWizardPageWidget;
        folders->setChannelManager(channelManager);
        m_form->stack->addWidget(folders);
    } else {
        auto* folders = new MarkChannelFolderPathsWizardPageWidget;
        folders->setChannelManager(channelManager);
        m_form->stack->addWidget(folders);
    }
    auto* tools = new ToolsWizardPageWidget;
    tools->setPresetManager(presetManager);
    tools->setCropPresetManager(cropPresetManager);
    m_form->stack->addWidget(tools);
    m_form->stack->addWidget(new CloudToolsWizardPageWidget);
    if (type == Channel::Type::Watch)
        m_form->stack->addWidget(new WatchChannelInputSettingsWizardPageWidget);
    else
        m_form->stack->addWidget(new MarkChannelInputSettingsWizardPageWidget);
    m_form->stack->addWidget(new OutputSettingsWizardPageWidget);

    // Only the hot folder's path page follows the channel name. The cast holds because the branch
    // above put that class at index 1 under the same condition; its local variable is out of scope
    // here.
    if (type == Channel::Type::Watch) {
        connect(general, &GeneralWizardPageWidget::channelNameChanged,
                static_cast<WatchChannelFolderPathsWizardPageWidget*>(m_form->stack->widget(1)),
                &WatchChannelFolderPathsWizardPageWidget::setChannelName);
    }

    // Editors of different pages that exclude each other.
    QWidget* folderPage = m_form->stack->widget(1);
    // Counted from 0 in the order of the addWidget() calls: 1 folder paths, 2 local tools, 3 cloud
    // tools, 5 output. A page inserted before one of these shifts the numbers, here and in the
    // jumps below.
    QWidget* toolsPage = m_form->stack->widget(2);
    QWidget* cloudPage = m_form->stack->widget(3);
    QWidget* outputPage = m_form->stack->widget(5);
    auto* upscale = cloudPage->findChild<AiUpscaleWidget*>();
    auto* resize = outputPage->findChild<OutputSettingsResizeWidget*>();
    // findChild() gives null if a page has no such editor, and then the link is left out. Each
    // editor is told when the other becomes active, so both directions are needed.
    if (upscale && resize) {
        connect(upscale, &AiUpscaleWidget::upscaleActiveChanged, resize, &OutputSettingsResizeWidget::setAiUpscaleActive);
        connect(resize, &OutputSettingsResizeWidget::downsizeActiveChanged, upscale, &AiUpscaleWidget::setDownsizeActive);
        // A request to turn the other editor off only brings up the page where it sits; the user
        // makes the change there. Such a jump skips the validation that Next does.
        connect(upscale, &AiUpscaleWidget::turnOffDownsizeRequested, this, [this] { m_form->stack->setCurrentIndex(5); });
        connect(resize, &OutputSettingsResizeWidget::turnOffAiUpscaleRequested, this,
                [this] { m_form->stack->setCurrentIndex(3); });
    }
    auto* detector = toolsPage->findChild<ToolsGlassesGlareDetectorWidget*>();
    auto* cloud = cloudPage->findChild<ToolsCloudWidget*>();
    auto* ioFolders = folderPage->findChild<FolderPathsInputOutputRejectedWidget*>();
    auto* originals = folderPage->findChild<FolderPathsOriginalsWidget*>();
    // The folder editors live on page 1, while the detector and the cloud tools on later pages get
    // pointers to them. All belong to this dialog's stack.
    if (detector)
        detector->setFolderPathsWidgets(ioFolders, originals);
    if (cloud) {
        cloud->setFolderPathsWidgets(ioFolders, originals);
        // Glare detection and glare removal are linked like the pair above: each learns of the
        // other's state, and a request jumps to the other's page, 3 for removal and 2 for
        // detection.
        if (detector) {
            connect(cloud, &ToolsCloudWidget::glassesGlareRemovalActiveChanged, detector,
                    &ToolsGlassesGlareDetectorWidget::setGlassesGlareRemovalActive);
            connect(detector, &ToolsGlassesGlareDetectorWidget::glassesGlareDetectorActiveChanged, cloud,
                    &ToolsCloudWidget::setGlassesGlareDetectorActive);
            connect(detector, &ToolsGlassesGlareDetectorWidget::turnOffGlassesGlareRemovalRequested, this,
                    [this] { m_form->stack->setCurrentIndex(3); });
            connect(cloud, &ToolsCloudWidget::turnOffGlassesGlareDetectorRequested, this,
                    [this] { m_form->stack->setCurrentIndex(2); });
        }
        // Transparent output fixes the output format, here as in the drawer.
        if (auto* format = outputPage->findChild<OutputSettingsFormatWidget*>())
            connect(cloud, &ToolsCloudWidget::transparentOutputActiveChanged, format,
                    &OutputSettingsFormatWidget::setTransparentOutputActive);
    }

    for (int i = 0; i < m_form->stack->count(); ++i) {
        if (auto* page = qobject_cast<ChannelSettingsComponentWidget*>(m_form->stack->widget(i))) {
            // Edits are checked only while a problem is showing, so a page is not marked as faulty
            // before the first Next or Skip. Once it is, each edit validates again, and the bar
            // clears or moves on to the next problem.
            connect(page, &ChannelSettingsComponentWidget::channelSettingsChanged, this, [this] {
                if (hasError())
                    validateCurrentPage();
            });
        }
    }
    connect(m_form->skip, &QPushButton::clicked, this, &CreateChannelWizardDialog::skip);
    connect(m_form->back, &QPushButton::clicked, this, &CreateChannelWizardDialog::back);
    connect(m_form->next, &QPushButton::clicked, this, &CreateChannelWizardDialog::next);
    // Connected after the pages are in, because the first addWidget() already changes the current
    // index from -1 to 0. The first step is therefore shown by the direct call below, when the
    // page count is final.
    connect(m_form->stack, &QStackedWidget::currentChanged, this, &CreateChannelWizardDialog::showStep);
    showStep(0);
    updateErrorBar(QString());
}

// Frees only the struct; the widgets it points to are deleted by Qt as children of the dialog.
CreateChannelWizardDialog::~CreateChannelWizardDialog() { delete m_form; }

// The channel's class follows the type that also chose the pages, so pages 1 and 4 meet the kind
// of channel they were made for. Pages write in stack order: if two set the same value, the later
// one wins. Nothing is validated here, so call it after the dialog was accepted.
Channel* CreateChannelWizardDialog::getChannel()
{
    Channel* channel = m_type == Channel::Type::Watch ? static_cast<Channel*>(new WatchChannel)
                                                      : static_cast<Channel*>(new MarkChannel);
    for (int i = 0; i < m_form->stack->count(); ++i) {
        if (auto* page = qobject_cast<ChannelSettingsComponentWidget*>(m_form->stack->widget(i)))
            page->fillChannel(channel);
    }
    return channel;
}

// Steps count from 0; a number outside 0 to 5 gives an empty string instead of reading past the
// table.
QString CreateChannelWizardDialog::getSubtitle(int step) const
{
    if (step < 0 || step >= StepCount)
        return QString();
    return tr(kStepTitles[step]);
}

// An empty text means no problem: it restores the heading and clears the error state. Text and
// state change together here, whereas setHasError() alone leaves the text as it is.
void CreateChannelWizardDialog::updateErrorBar(const QString& error)
{
    m_form->title->setText(error.isEmpty() ? tr("Creating new channel") : error);
    setHasError(!error.isEmpty());
}

void CreateChannelWizardDialog::setHasError(bool hasError) { setTopBarError(m_form->topBar, hasError); }

bool CreateChannelWizardDialog::hasError() const { return topBarHasError(m_form->topBar); }

bool CreateChannelWizardDialog::validateCurrentPage()
{
    auto* page = qobject_cast<ChannelSettingsComponentWidget*>(m_form->stack->currentWidget());
    // A page that is not a settings component has nothing to check and counts as passed.
    if (!page)
        return true;
    const QString problem = page->validate();
    updateErrorBar(problem);
    return problem.isEmpty();
}

// Runs from the first page and stops at the first problem, so later pages stay unchecked until
// that one is solved. When all pass, it also clears a problem left in the bar.
bool CreateChannelWizardDialog::validateAllPages()
{
    // Cross-link jumps and Skip leave pages unvalidated; the channel is filled from all of them.
    for (int i = 0; i < m_form->stack->count(); ++i) {
        auto* page = qobject_cast<ChannelSettingsComponentWidget*>(m_form->stack->widget(i));
        if (!page)
            continue;
        const QString problem = page->validate();
        if (!problem.isEmpty()) {
            // Brings the failing page up first, so that the problem in the bar belongs to the page
            // the user sees.
            m_form->stack->setCurrentIndex(i);
            updateErrorBar(problem);
            return false;
        }
    }
    updateErrorBar(QString());
    return true;
}

// Runs on every change of the current page. Index 0 gives "Step 1/6: General settings" without
// Back or Skip; index 5 hides Skip again, since no steps are left, and renames Next to "Create
// channel". The top bar's error is not touched here.
void CreateChannelWizardDialog::showStep(int index)
{
    const int last = m_form->stack->count() - 1;
    m_form->skip->setVisible(index != 0 && index != last);
    m_form->back->setVisible(index != 0);
    m_form->next->setText(index == last ? tr("Create channel") : tr("Next"));
    m_form->subtitle->setText(tr("Step %1/%2: %3").arg(index + 1).arg(m_form->stack->count()).arg(getSubtitle(index)));
}

// Stays on the page if it fails. From pages 0 to 4 it moves one step; on page 5 it validates the
// whole stack and accepts, or lands on the first failing page.
void CreateChannelWizardDialog::next()
{
    if (!validateCurrentPage())
        return;
    const int index = m_form->stack->currentIndex();
    if (index < m_form->stack->count() - 1)
        m_form->stack->setCurrentIndex(index + 1);
    else if (validateAllPages())
        accept();
}

void CreateChannelWizardDialog::back()
{
    // Leaving backwards needs no valid page, so the problem of the page being left must not stay
    // in the bar.
    updateErrorBar(QString());
    const int index = m_form->stack->currentIndex();
    if (index > 0)
        m_form->stack->setCurrentIndex(index - 1);
}

void CreateChannelWizardDialog::skip()
{
    // The current page goes first, so a problem there keeps the user in place; only then can a
    // failure elsewhere switch pages. The skipped pages are validated too, with the values they
    // hold.
    if (validateCurrentPage() && validateAllPages())
        accept();
}
