/*
 * Builds a modal notice of fixed size from three centred labels and a quit button, and guards the
 * ways of dismissing it. One flag, true from construction, governs both reject() and closeEvent():
 * while it is set, neither lets the dialog go. The dialog is ended with setV4StillRunning(false),
 * which clears the flag and then accepts.
 */
#include "ui/V4RunningDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* centredLabel(const char* name, const QString& text, bool wrap, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(wrap);
    return label;
}

} // namespace

V4RunningDialog::V4RunningDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("V4RunningDialog"));
    setMinimumWidth(350);
    setMaximumWidth(350);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(15, 20, 15, 40);
    layout->addWidget(centredLabel("v4RunningDialogTitleLabel", tr("<b>Fleetrun v4 is running</b>"), false, this));
    layout->addSpacing(8);
    layout->addWidget(centredLabel("v4RunningDialogMessageLabel",
                                   tr("Fleetrun v4 and Fleetrun v5 cannot run at the same time. All channels have been "
                                      "paused."),
                                   true, this));
    layout->addSpacing(16);
    layout->addWidget(centredLabel("v4RunningDialogHighlightedMessageLabel",
                                   tr("Please close Fleetrun v4 to continue using Fleetrun v5."), true, this));
    layout->addSpacing(40);

    auto* buttonLayout = new QHBoxLayout;
    buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    auto* quit = new QPushButton(tr("Quit Fleetrun v5"), this);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setMinimumSize(178, 32);
    quit->setFixedHeight(32);
    quit->setProperty("buttonType", QStringLiteral("dialogSecondary"));
    buttonLayout->addStretch();
    buttonLayout->addWidget(quit);
    buttonLayout->addStretch();
    layout->addLayout(buttonLayout);

    setWindowTitle(tr("Fleetrun v4 Detected"));
    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    // With the width already pinned to 350, adjustSize() settles the height the wrapped texts
    // need, and the next line freezes it. The contents therefore have to be complete before this
    // point.
    adjustSize();
    setFixedSize(size());
}

void V4RunningDialog::setV4StillRunning(bool running)
{
    // Stored before accept(), so a close event raised while the dialog is going away finds the
    // flag cleared and is let through.
    m_stillRunning = running;
    if (!running)
        accept();
}

void V4RunningDialog::reject()
{
    // Escape does nothing while the older server runs.
    if (!m_stillRunning)
        QDialog::reject();
}

void V4RunningDialog::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window, and the calls after it bring the notice back to the
    // front. Once the flag is cleared the event is accepted directly, without QDialog's own
    // handler, which would go through reject().
    if (m_stillRunning) {
        event->ignore();
        show();
        raise();
        activateWindow();
        return;
    }
    event->accept();
}
