/*
 * Builds a fixed-size dialog around the folder page and runs its validation. The constructor sets
 * the page up from the source channel, and the OK button closes the dialog only when the page
 * reports no problem. A problem travels as a string from the page through validateCurrentPage to
 * updateErrorBar, which shows it in place of the title. After acceptance the caller passes the
 * copy to fillChannel, which lets the pages in the stack write their values into it.
 */
#include "settings/DuplicateChannelDialog.h"

#include "channels/Channel.h"
#include "settings/EditorPage.h"
#include "settings/WizardPages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariant>

using namespace settings;

DuplicateChannelDialog::DuplicateChannelDialog(const Channel* source, const QString& name,
                                               ChannelManager* channelManager, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DuplicateChannelDialog"));
    setFixedSize(726, 710);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("Duplicate channel"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 40);
    layout->setSpacing(0);
    m_topBar = new QFrame(this);
    m_topBar->setObjectName(QStringLiteral("duplicateChannelDialogTopBarFrame"));
    m_topBar->setFixedHeight(98);
    auto* barLayout = new QVBoxLayout(m_topBar);
    barLayout->setContentsMargins(30, 30, 30, 15);
    m_title = new QLabel(m_topBar);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setWordWrap(true);
    barLayout->addWidget(m_title);
    auto* subtitle = new QLabel(
        tr("The duplicate cannot use the same folders, please add new folders for the duplicate channel."), m_topBar);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    barLayout->addWidget(subtitle);
    layout->addWidget(m_topBar);

    auto* separatorRow = new QHBoxLayout;
    separatorRow->setContentsMargins(30, 0, 30, 0);
    separatorRow->addWidget(pageSeparator(this, "horizontalSeparatorLineFrame", false));
    layout->addLayout(separatorRow);
    layout->addSpacing(15);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    m_stack->setContentsMargins(30, 0, 30, 0);
    layout->addWidget(m_stack);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(30, 0, 30, 0);
    buttons->setSpacing(5);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("duplicateChannelCancelButton"));
    cancel->setProperty("buttonType", QStringLiteral("dialogSecondary"));
    cancel->setFixedSize(135, 32);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* ok = new QPushButton(tr("Duplicate channel"), this);
    ok->setObjectName(QStringLiteral("duplicateChannelOkButton"));
    ok->setProperty("buttonType", QStringLiteral("dialogPrimary"));
    ok->setFixedSize(135, 32);
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // Created without a parent; adding it to the stack makes the stack its owner.
    auto* page = new WatchChannelFolderPathsWizardPageWidget;
    m_stack->addWidget(page);
    page->setChannelManager(channelManager);
    page->setChannelName(name);
    // The copy starts with the source's choice about keeping originals, while its folder paths are
    // not taken from the source here.
    page->setOriginalsEnabled(source->preserveOriginalFiles());
    // Both switches must be on. A source that detects glare but does not save the detected images
    // gives false, and no folder is asked for.
    const bool detected = source->detectGlassesGlare() && source->saveDetectedGlassesGlare();
    const bool removed = source->removeGlassesGlare() && source->saveRemovedGlassesGlare();
    // Each kind of glare images that the source saves into a folder of its own gets a folder of
    // the copy's own; otherwise the copy would write into the source's.
    if (detected)
        page->showGlassesGlareSubfolderWidget(GlassesGlareSubfolderWidget::Mode::Detection, source);
    if (removed)
        page->showGlassesGlareSubfolderWidget(GlassesGlareSubfolderWidget::Mode::Removal, source);

    // Runs after the page has been set up, so the setup calls above cannot trigger a validation
    // through this connection.
    for (int i = 0; i < m_stack->count(); ++i) {
        if (auto* editor = qobject_cast<ChannelSettingsComponentWidget*>(m_stack->widget(i))) {
            // Checks again on a change only while an error is on show. The message then follows
            // the user's corrections and disappears with the last problem, yet a user who has not
            // pressed OK is not met with errors for fields still to be filled.
            connect(editor, &ChannelSettingsComponentWidget::channelSettingsChanged, this, [this] {
                if (hasError())
                    validateCurrentPage();
            });
        }
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (validateCurrentPage())
            accept();
    });
    // The title label was created without text; an empty error gives it the normal title and puts
    // the bar into its error-free state.
    updateErrorBar(QString());
}

void DuplicateChannelDialog::fillChannel(Channel* channel)
{
    // Writes without validating, so it belongs after an accepted dialog. Widgets in the stack that
    // are not channel editors are passed over.
    for (int i = 0; i < m_stack->count(); ++i) {
        if (auto* editor = qobject_cast<ChannelSettingsComponentWidget*>(m_stack->widget(i)))
            editor->fillChannel(channel);
    }
}

bool DuplicateChannelDialog::validateCurrentPage()
{
    // An empty string means success, and a current widget that is not a channel editor, or none at
    // all, counts as valid.
    auto* page = qobject_cast<ChannelSettingsComponentWidget*>(m_stack->currentWidget());
    const QString problem = page ? page->validate() : QString();
    updateErrorBar(problem);
    return problem.isEmpty();
}

void DuplicateChannelDialog::updateErrorBar(const QString& error)
{
    // One label serves as title and error message, so the dialog keeps its layout when a problem
    // appears; word wrap takes up longer sentences.
    m_title->setText(error.isEmpty() ? tr("Duplicate channel") : error);
    setHasError(!error.isEmpty());
}

// The state lives in a property of the top bar and not in a member, so what hasError reports and
// what the style sheet sees cannot differ.
void DuplicateChannelDialog::setHasError(bool hasError) { setTopBarError(m_topBar, hasError); }

bool DuplicateChannelDialog::hasError() const { return topBarHasError(m_topBar); }
