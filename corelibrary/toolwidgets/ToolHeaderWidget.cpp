/*
 * Builds the header row, wires its buttons and switches their visibility. Setters keep the wish
 * for each optional button in a flag; the constructor, the hover filter and
 * resetButtonsVisibility() turn those flags into what is shown, the first two also weighing in
 * whether the tool is on. A click on the title is passed to the arrow, so there is one toggle to
 * listen to, and the enabler's toggle is relayed outward before the header reacts to it. Hover and
 * dimming are wired in the partner edition only.
 */
#include "toolwidgets/ToolHeaderWidget.h"

#include "environment/Environment.h"
#include "toolwidgets/GenericToolWidget.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

// The generated-form holder of the header: pointers to its children, which the Qt parent tree owns.
struct ToolHeaderWidget::Ui {
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* showButton = nullptr;
    QPushButton* pushButton = nullptr;
    QToolButton* resetParamsButton = nullptr;
    QPushButton* helpButton = nullptr;
    QRadioButton* enablerButton = nullptr;

    void setupUi(QFrame* header)
    {
        if (header->objectName().isEmpty())
            header->setObjectName(QStringLiteral("toolHeaderWidget"));
        header->setProperty("isGroup", true);
        header->setFrameShape(QFrame::NoFrame);
        header->setFrameShadow(QFrame::Plain);
        header->setLineWidth(0);
        header->setSizePolicy(QSizePolicy::Expanding, header->sizePolicy().verticalPolicy());

        horizontalLayout = new QHBoxLayout(header);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(8);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);

        showButton = new QToolButton(header);
        showButton->setObjectName(QStringLiteral("showButton"));
        showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
        showButton->setIconSize(QSize(10, 10));
        showButton->setMaximumHeight(20);
        showButton->setCheckable(true);
        // Starts open; the state is set before the constructor connects the toggle, so no listener
        // hears of it.
        showButton->setChecked(true);
        showButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        showButton->setArrowType(Qt::DownArrow);
        horizontalLayout->addWidget(showButton);

        pushButton = new QPushButton(header);
        pushButton->setObjectName(QStringLiteral("pushButton"));
        pushButton->setStyleSheet(QStringLiteral("background:transparent;border:0;"));
        pushButton->setFlat(true);
        QSizePolicy titlePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The only stretch in the row, so the title takes the spare width and the buttons after it
        // stay at the far end.
        titlePolicy.setHorizontalStretch(1);
        pushButton->setSizePolicy(titlePolicy);
        horizontalLayout->addWidget(pushButton);

        resetParamsButton = new QToolButton(header);
        resetParamsButton->setObjectName(QStringLiteral("resetParamsButton"));
        // Matches the enabler, which starts unchecked; the toggle handler in the constructor then
        // keeps the two in step.
        resetParamsButton->setEnabled(false);
        resetParamsButton->setFixedSize(20, 20);
        horizontalLayout->addWidget(resetParamsButton);

        helpButton = new QPushButton(header);
        helpButton->setObjectName(QStringLiteral("helpButton"));
        helpButton->setStyleSheet(QStringLiteral("outline: none; border: none;"));
        helpButton->setIcon(QIcon(QStringLiteral(":/Style/Images/info.svg")));
        horizontalLayout->addWidget(helpButton);

        enablerButton = new QRadioButton(header);
        enablerButton->setObjectName(QStringLiteral("enablerButton"));
        enablerButton->setMinimumWidth(32);
        enablerButton->setLayoutDirection(Qt::RightToLeft);
        // A lone auto-exclusive radio button refuses to be unchecked, and the tool must be
        // switchable off (by the user and by readParams).
        enablerButton->setAutoExclusive(false);
        horizontalLayout->addWidget(enablerButton);

        showButton->setText(QString());
        pushButton->setText(QString());
        resetParamsButton->setText(QString());
        helpButton->setText(QString());
        enablerButton->setText(QString());
    }
};

ToolHeaderWidget::ToolHeaderWidget(QWidget* parent)
    : QFrame(parent)
    , m_ui(new Ui)
{
    m_ui->setupUi(this);
    initGenericToolWidget();
    const bool partner = Environment::isHalcyra();
    // Waits for the event loop, since siblings created after the header in the same panel do not
    // exist yet during this constructor.
    if (partner)
        QTimer::singleShot(0, this, &ToolHeaderWidget::updateContentWidgetsOpacity);

    connect(m_ui->pushButton, &QPushButton::clicked, m_ui->showButton, &QToolButton::click);
    connect(m_ui->showButton, &QToolButton::toggled, this, &ToolHeaderWidget::showButtonToggled);
    connect(m_ui->enablerButton, &QRadioButton::toggled, this, [this](bool enabled) {
        emit enablerButtonToggled(enabled);
        m_ui->resetParamsButton->setEnabled(enabled);
    });
    if (partner) {
        connect(m_ui->enablerButton, &QRadioButton::toggled, this, [this] {
            resetButtonsVisibility();
            updateContentWidgetsOpacity();
        });
        m_ui->enablerButton->setToolTip(tr("Toggle effects of the tools in this group"));
        m_ui->resetParamsButton->setToolTip(tr("Reset the tools in this group"));
        connect(m_ui->enablerButton, &QRadioButton::clicked, this, &ToolHeaderWidget::resetButtonsVisibility);
    }
    // The address is read at the click, so setHelpUrl() may be called at any time after
    // construction.
    connect(m_ui->helpButton, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_helpUrl); });

    if (partner) {
        // The same state as after a Leave event: with the tool off, the reset and enabler buttons
        // show if their flags allow it, and the help button waits for the pointer.
        const bool off = !m_ui->enablerButton->isChecked();
        m_ui->helpButton->setVisible(false);
        m_ui->enablerButton->setVisible(off && m_enablerButtonVisible);
        m_ui->resetParamsButton->setVisible(off && m_resetParamsButtonVisible);
        if (m_toolWidget)
            m_toolWidget->installEventFilter(this);
    } else {
        m_ui->resetParamsButton->setVisible(m_resetParamsButtonVisible);
        m_ui->helpButton->setVisible(m_helpButtonVisible);
        m_ui->enablerButton->setVisible(m_enablerButtonVisible);
    }
}

ToolHeaderWidget::~ToolHeaderWidget() { delete m_ui; }

void ToolHeaderWidget::setTitle(const QString& title) { m_ui->pushButton->setText(title); }

void ToolHeaderWidget::setHelpUrl(const QUrl& url) { m_helpUrl = url; }

void ToolHeaderWidget::setResetParamsButtonVisible(bool visible)
{
    // Kept as well as applied, because the hover filter and resetButtonsVisibility() set the
    // button from this flag later.
    m_resetParamsButtonVisible = visible;
    m_ui->resetParamsButton->setVisible(visible);
}

void ToolHeaderWidget::setHelpButtonVisible(bool visible) { m_helpButtonVisible = visible; }

void ToolHeaderWidget::setEnablerButtonVisible(bool visible) { m_enablerButtonVisible = visible; }

QToolButton* ToolHeaderWidget::getShowButton() const { return m_ui->showButton; }
QToolButton* ToolHeaderWidget::getResetParamsButton() const { return m_ui->resetParamsButton; }
QPushButton* ToolHeaderWidget::getHelpButton() const { return m_ui->helpButton; }
QRadioButton* ToolHeaderWidget::getEnablerButton() const { return m_ui->enablerButton; }
QPushButton* ToolHeaderWidget::getTitleButton() const { return m_ui->pushButton; }
// Null as well once the panel has been reduced to its base classes during destruction, where the
// cast fails.
GenericToolWidget* ToolHeaderWidget::toolWidget() const { return qobject_cast<GenericToolWidget*>(m_toolWidget.data()); }

void ToolHeaderWidget::toggleShowButton() { m_ui->showButton->toggle(); }

// Shows the reset and enabler buttons by their flags alone, whatever the hover or switch state;
// the help button is not touched.
void ToolHeaderWidget::resetButtonsVisibility()
{
    m_ui->enablerButton->setVisible(m_enablerButtonVisible);
    m_ui->resetParamsButton->setVisible(m_resetParamsButtonVisible);
}

void ToolHeaderWidget::updateContentWidgetsOpacity()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const bool enabled = m_ui->enablerButton->isChecked();
    // Direct children only: an effect covers a widget together with its descendants, so nested
    // ones would be dimmed twice, to 0.5 * 0.5 = 0.25.
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == this)
            continue;
        if (enabled) {
            // Setting an effect, or null, deletes the widget's former one, so repeated calls
            // neither pile up effects nor leak them.
            child->setGraphicsEffect(nullptr);
        } else {
            auto* effect = new QGraphicsOpacityEffect(child);
            effect->setOpacity(0.5);
            child->setGraphicsEffect(effect);
        }
    }
}

void ToolHeaderWidget::initGenericToolWidget()
{
    m_toolWidget = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* tool = qobject_cast<GenericToolWidget*>(w)) {
            m_toolWidget = tool;
            break;
        }
    }
}

bool ToolHeaderWidget::eventFilter(QObject* object, QEvent* event)
{
    if (!m_toolWidget || object != m_toolWidget.data())
        return false;
    const bool off = !m_ui->enablerButton->isChecked();
    switch (event->type()) {
    case QEvent::Enter:
        m_ui->resetParamsButton->setVisible(m_resetParamsButtonVisible);
        m_ui->helpButton->setVisible(m_helpButtonVisible);
        m_ui->enablerButton->setVisible(m_enablerButtonVisible);
        // Consumes the event, so the panel's own enter handling does not run; the same holds for
        // Leave below.
        return true;
    case QEvent::Leave:
        // With the tool on, off is false and all three buttons go. With it off, the enabler stays
        // within reach, provided its flag is set.
        m_ui->resetParamsButton->setVisible(off && m_resetParamsButtonVisible);
        m_ui->helpButton->setVisible(false);
        m_ui->enablerButton->setVisible(off && m_enablerButtonVisible);
        return true;
    default:
        return false;
    }
}
