/*
 * Edits one folder path as text and opens the folder chooser or the file browser on it. The line
 * edit holds the path itself, with no second copy in the class, so typing, completion, the chooser
 * and setFolderPath all end in its textChanged signal. From there onTextChanged passes the text on
 * as folderPathChanged and updates the show button and the tool tip. Nothing here checks that the
 * folder exists.
 */
#include "settings/FolderPathWidget.h"

#include "settings/CustomLineEdit.h"
#include "widgets/FileChooser.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVariant>

FolderPathWidget::FolderPathWidget(QWidget* parent)
    : QWidget(parent),
      m_captionLabel(new QLabel(this)),
      m_lineEdit(new CustomLineEdit(this)),
      m_selectButton(new QToolButton(this)),
      m_showButton(new QToolButton(this)),
      m_model(new QFileSystemModel(this))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    m_captionLabel->setObjectName(QStringLiteral("captionLabel"));
    m_captionLabel->setProperty("labelStyle", QStringLiteral("caption"));
    // Stays hidden until setCaption gets a non-empty text, so a field without a caption shows no
    // blank label.
    m_captionLabel->hide();
    grid->addWidget(m_captionLabel, 0, 0);

    m_lineEdit->setObjectName(QStringLiteral("folderPathLineEdit"));
    m_lineEdit->setFixedHeight(30);
    m_lineEdit->setPlaceholderText(QStringLiteral("Add folder..."));
    grid->addWidget(m_lineEdit, 1, 0);

    m_selectButton->setObjectName(QStringLiteral("selectFolderButton"));
    m_selectButton->setFixedSize(30, 30);
    m_selectButton->setIcon(QIcon(QStringLiteral(":/Style/Images/more.svg")));
    m_selectButton->setToolTip(tr("Change folder"));
    grid->addWidget(m_selectButton, 1, 1);

    m_showButton->setObjectName(QStringLiteral("showFolderButton"));
    m_showButton->setFixedSize(30, 30);
    m_showButton->setIcon(QIcon(QStringLiteral(":/Style/Images/show-folder.svg")));
    m_showButton->setToolTip(tr("Show folder"));
    // The field starts empty; onTextChanged enables the button once there is a path to show.
    m_showButton->setEnabled(false);
    grid->addWidget(m_showButton, 1, 2);

    // Completion lists folders only; the model watches the pictures folder, where most start.
    m_model->setRootPath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    m_model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    auto* completer = new QCompleter(m_model, this);
    completer->popup()->setStyleSheet(QStringLiteral(
        "QAbstractItemView { background-color: #213E4F; color: #DFDFDF; } "
        "QAbstractItemView::item:selected { background-color: #284B60; color: #FFFFFF; }"));
    m_lineEdit->setCompleter(completer);

    connect(this, &FolderPathWidget::captionChanged, m_captionLabel, &QLabel::setText);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &FolderPathWidget::onTextChanged);
    connect(m_showButton, &QToolButton::clicked, this, &FolderPathWidget::showFolder);
    connect(m_selectButton, &QToolButton::clicked, this, &FolderPathWidget::selectFolder);
}

void FolderPathWidget::setCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    // The caption is a Qt property that style sheet selectors can test, but Qt does not evaluate
    // them again when a property changes. Unpolishing and polishing forces that.
    style()->unpolish(this);
    style()->polish(this);
    update();
    m_captionLabel->setVisible(!caption.isEmpty());
    emit captionChanged(caption);
}

QString FolderPathWidget::folderPath() const
{
    return m_lineEdit->text();
}

void FolderPathWidget::setFolderPath(const QString& path)
{
    // QLineEdit emits textChanged for a change made in code too, so listeners get
    // folderPathChanged from here, except when the text stays the same.
    m_lineEdit->setText(path);
}

void FolderPathWidget::setEnableShowFolder(bool enable)
{
    m_showButton->setVisible(enable);
}

void FolderPathWidget::setEnableSelectFolder(bool enable)
{
    m_selectButton->setVisible(enable);
}

bool FolderPathWidget::hasError() const
{
    return m_lineEdit->hasError();
}

void FolderPathWidget::setHasError(bool hasError)
{
    m_lineEdit->setHasError(hasError);
}

void FolderPathWidget::onTextChanged(const QString& text)
{
    emit folderPathChanged(text);
    m_showButton->setEnabled(!text.isEmpty());
    // An emptied field keeps the tool tip of the last folder it named.
    if (!text.isEmpty())
        setToolTip(QStringLiteral("<html>%1</html>").arg(text.toHtmlEscaped()));
}

void FolderPathWidget::showFolder()
{
    // fromLocalFile builds a file URL; parsed as a plain URL, a path such as "C:/in" would be read
    // as having the scheme "c".
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_lineEdit->text()));
}

void FolderPathWidget::selectFolder()
{
    const QString start = m_lineEdit->text().isEmpty() ? m_defaultDirectory : m_lineEdit->text();
    const QString chosen = FileChooser::getExistingDirectory(this, m_caption, start);
    // A cancelled chooser returns an empty string, which must not wipe the path already entered.
    // On Windows "C:/Photos/In" is stored with backslashes.
    if (!chosen.isEmpty())
        setFolderPath(QDir::toNativeSeparators(chosen));
}
