/*
 * Shows a tool's presets in a combo box, with a menu button beside it for saving, deleting,
 * exporting and importing, all carried out by a ToolPresetManager. Preset rows carry their type
 * and file name as item data, and the manager's signals are matched to rows by that file name, not
 * by the displayed text. Choosing a row applies the preset and records its name on the current
 * image. Index -1 means that no preset is in force. m_applying is set while values are being
 * applied, so that deactivateCurrentPreset() does not undo the choice that caused them.
 */
#include "presetwidgets/ToolPresetWidget.h"

#include "presets/Preset.h"
#include "presets/PresetFileNameSanitizer.h"
#include "presetwidgets/ToolPresetDialogs.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>

#include <algorithm>

namespace {

const int kTypeRole = Qt::UserRole;
const int kFileNameRole = Qt::UserRole + 1;

// The file name the manager will store the preset under: sanitising twice must not change it
// again (two blanks left by a removed character become one on a second pass).
QString storedFileName(QString name)
{
    // Stops as soon as a pass changes nothing; the limit of four passes guarantees an end even if
    // the name never settles.
    for (int i = 0; i < 4; ++i) {
        const QString next = PresetFileNameSanitizer::sanitizeFileName(name);
        if (next == name)
            break;
        name = next;
    }
    return name;
}

QString desktopFolder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

} // namespace

// Keeps the popup list wide enough for its longest entry, measured again whenever rows come or go.
// The connections end with `context`. The view is captured here, so the combo box has to keep it
// for as long as they last.
void makeComboBoxAutoResizable(QComboBox* comboBox, QObject* context)
{
    auto* view = qobject_cast<QListView*>(comboBox->view());
    // A combo box given some other kind of view is left as it is.
    if (!view)
        return;
    auto fit = [comboBox, view]() {
        const QFontMetrics metrics(view->font());
        int widest = 0;
        for (int i = 0; i < comboBox->count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(comboBox->itemText(i)));
        // The extra 40 pixels leave room around the text: a widest entry of 120 gives a minimum
        // width of 160.
        view->setMinimumWidth(widest + 40);
    };
    fit();
    QObject::connect(comboBox->model(), &QAbstractItemModel::rowsInserted, context, fit);
    QObject::connect(comboBox->model(), &QAbstractItemModel::rowsRemoved, context, fit);
}

// initComboBox() has to run first, since it creates the combo box and the button that the
// following calls use. The activated signal is sent for a choice by the user and not for
// setCurrentIndex(), so the code below can move the selection without applying a preset.
ToolPresetWidget::ToolPresetWidget(QWidget* parent)
    : QWidget(parent)
    , m_dialogs(std::make_shared<StandardToolPresetDialogs>())
{
    initComboBox();
    makeComboBoxAutoResizable(m_comboBox, this);
    initMenu();
    connect(m_comboBox, QOverload<int>::of(&QComboBox::activated), this, &ToolPresetWidget::activatePreset);
    m_comboBox->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

ToolPresetWidget::~ToolPresetWidget() = default;

void ToolPresetWidget::initComboBox()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ToolPresetWidget"));
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_layout->setSpacing(10);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_comboBox = new QComboBox(this);
    m_comboBox->setObjectName(QStringLiteral("comboBox"));
    m_layout->addWidget(m_comboBox);
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("presetMenuButton"));
    m_menuButton->setFixedSize(24, 24);
    m_menuButton->setAccessibleName(QStringLiteral("presetWidget/presetMenuButton"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setText(QString());
    m_layout->addWidget(m_menuButton);
}

void ToolPresetWidget::initMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("presetMenu"));
    m_menu->setFixedWidth(m_menu->width() * 2);
    m_menuButton->setMenu(m_menu);
    // The actions are rebuilt on each opening, so their enabled state follows the selection at
    // that moment.
    connect(m_menu, &QMenu::aboutToShow, this, &ToolPresetWidget::fillMenu);
}

void ToolPresetWidget::fillMenu()
{
    m_menu->clear();
    const int index = m_comboBox->currentIndex();
    QAction* save = m_menu->addAction(tr("Save preset..."), this, &ToolPresetWidget::savePreset);
    // Saving is offered while no preset is selected, deleting for a selected user preset; built-in
    // ones cannot be deleted.
    save->setEnabled(index == -1);
    QAction* remove = m_menu->addAction(tr("Delete preset"), this, &ToolPresetWidget::deletePreset);
    remove->setEnabled(index != -1 && getToolPresetType(index) == UserDefinedToolPreset);
    m_menu->addAction(tr("Export preset..."), this, &ToolPresetWidget::exportPreset);
    m_menu->addAction(tr("Import preset..."), this, &ToolPresetWidget::importPreset);
}

// Passing null brings back the standard dialogs, so m_dialogs can be used elsewhere without a
// check.
void ToolPresetWidget::setDialogs(std::shared_ptr<ToolPresetDialogs> dialogs)
{
    m_dialogs = dialogs ? std::move(dialogs) : std::make_shared<StandardToolPresetDialogs>();
}

// The preset directory is part of the settings key, so tools with different directories remember
// their export and import places separately.
QString ToolPresetWidget::rememberedFolderKey() const
{
    return (m_manager ? m_manager->getPresetDirectory() : QString()) + QStringLiteral("PresetSavePath");
}

// The list is filled before the signals are connected. A null manager leaves the rows as they are,
// and the methods that need a manager then return early.
void ToolPresetWidget::setManager(ToolPresetManager* manager)
{
    m_manager = manager;
    if (!manager)
        return;
    setPresetFileNames(manager->getBuiltInPresetFileNames(), manager->getUserDefinedPresetFileNames());
    connect(manager, &ToolPresetManager::presetAdded, this, &ToolPresetWidget::onPresetAdded);
    connect(manager, &ToolPresetManager::presetRemoved, this, &ToolPresetWidget::onPresetRemoved);
    connect(manager, &ToolPresetManager::presetUpdated, this, &ToolPresetWidget::onPresetUpdated);
}

void ToolPresetWidget::setPresetFileNames(const QList<QStringList>& builtInNames, const QStringList& userNames)
{
    for (const QStringList& group : builtInNames) {
        // No separator is placed at the top or for an empty group. Separators are rows too: after
        // a first group of six (rows 0 to 5) the separator is row 6 and the next group starts at
        // 7.
        if (m_comboBox->count() > 0 && !group.isEmpty())
            m_comboBox->insertSeparator(m_comboBox->count());
        for (const QString& fileName : group)
            addComboBoxItem(fileName, m_manager ? m_manager->getPresetName(fileName) : fileName, BuiltInToolPreset);
    }
    if (m_comboBox->count() > 0 && !userNames.isEmpty())
        m_comboBox->insertSeparator(m_comboBox->count());
    for (const QString& fileName : userNames)
        addComboBoxItem(fileName, m_manager ? m_manager->getPresetName(fileName) : fileName, UserDefinedToolPreset);
    // Adding the first row to an empty combo box selects it, which would show a preset that was
    // never applied.
    m_comboBox->setCurrentIndex(-1);
}

void ToolPresetWidget::addComboBoxItem(const QString& fileName, const QString& displayName, ToolPresetType type)
{
    const int count = m_comboBox->count();
    // Sets the first user preset apart from the built-in ones when it is added directly after
    // them, for instance by the first save.
    if (type == UserDefinedToolPreset && count > 0 && getToolPresetType(count - 1) == BuiltInToolPreset)
        m_comboBox->insertSeparator(count);
    m_comboBox->addItem(QIcon(), displayName, static_cast<int>(type));
    // The new row is the last one, but a separator may have been inserted before it, so the count
    // is read again instead of using `count`.
    m_comboBox->setItemData(m_comboBox->count() - 1, fileName, kFileNameRole);
}

ToolPresetType ToolPresetWidget::getToolPresetType(int index) const
{
    return static_cast<ToolPresetType>(m_comboBox->itemData(index, kTypeRole).toInt());
}

void ToolPresetWidget::updateCurrentImagePresetName(const QString& fileName)
{
    if (m_image && m_manager)
        m_image->setToolPresetName(m_manager->getPresetDirectory(), fileName);
}

// Selects the preset recorded on the image only if the image's values still equal that preset's;
// after a later adjustment, or if the preset has gone, nothing is selected. This just updates the
// display and applies no values.
void ToolPresetWidget::setCurrentImage(QSharedPointer<ToolPresetImage> image)
{
    m_image = image;
    int index = -1;
    if (m_image && m_manager) {
        const QString name = m_image->getToolPresetName(m_manager->getPresetDirectory());
        const QSharedPointer<Preset> preset = m_image->preset();
        if (!name.isEmpty() && preset && m_manager->paramsEqual(name, preset->paramsStack()))
            index = m_comboBox->findData(name, kFileNameRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    }
    m_comboBox->setCurrentIndex(index);
}

// Clears the selection and the name recorded on the image, for values that no longer come from the
// preset. While a preset is being applied the call is ignored, because those changes are the
// preset's own.
void ToolPresetWidget::deactivateCurrentPreset()
{
    if (m_applying)
        return;
    m_comboBox->setCurrentIndex(-1);
    if (m_image && m_manager)
        m_image->deleteToolPresetName(m_manager->getPresetDirectory());
}

void ToolPresetWidget::activatePreset(int index)
{
    if (index == -1 || !m_manager)
        return;
    const QString fileName = m_comboBox->itemData(index, kFileNameRole).toString();
    const ToolPresetType type = getToolPresetType(index);
    m_applying = true;
    m_manager->activatePreset(fileName, type);
    // Recorded before m_applying is cleared, so a deactivation during the activation cannot remove
    // the name again.
    updateCurrentImagePresetName(fileName);
    m_applying = false;
}

void ToolPresetWidget::onPresetAdded(const QString& fileName)
{
    // A preset that already has a row, such as one this widget has just saved, must not get a
    // second one when its file is announced.
    if (m_comboBox->findData(fileName, kFileNameRole, Qt::MatchExactly | Qt::MatchCaseSensitive) != -1)
        return;
    addComboBoxItem(fileName, m_manager ? m_manager->getPresetName(fileName) : fileName, UserDefinedToolPreset);
}

void ToolPresetWidget::onPresetRemoved(const QString& fileName)
{
    const int index = m_comboBox->findData(fileName, kFileNameRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index == -1)
        return;
    // Has to be read before the row goes, because removing the current row moves the selection to
    // a neighbour. Resetting it to -1 avoids showing a preset that was not chosen.
    const bool selected = index == m_comboBox->currentIndex();
    m_comboBox->removeItem(index);
    if (selected)
        m_comboBox->setCurrentIndex(-1);
}

// A changed file matters only while its preset is selected: its new values are then applied again.
// Other presets are read from their files when they are activated.
void ToolPresetWidget::onPresetUpdated(const QString& fileName)
{
    const int index = m_comboBox->currentIndex();
    if (index == -1 || !m_manager || m_comboBox->itemData(index, kFileNameRole).toString() != fileName)
        return;
    m_applying = true;
    m_manager->activatePreset(fileName, UserDefinedToolPreset);
    m_applying = false;
}

void ToolPresetWidget::savePreset()
{
    if (!m_manager)
        return;
    const QStringList userNames = m_manager->getUserDefinedPresetFileNames();
    QString typed;
    if (!m_dialogs->askPresetName(m_manager->getBuiltInPresetFileNames(), userNames, this, &typed))
        return;
    // The row must carry the name the file really gets, or later signals for that file would not
    // find it. "My: preset?" becomes "My preset".
    const QString name = storedFileName(typed);
    // Taken from the list read before saving: overwriting an existing preset keeps its row, and
    // only a new name gets one.
    const bool known = userNames.contains(name);
    m_manager->savePreset(name);
    if (!known)
        addComboBoxItem(name, name, UserDefinedToolPreset);
    m_comboBox->setCurrentIndex(m_comboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    updateCurrentImagePresetName(name);
}

void ToolPresetWidget::deletePreset()
{
    const int index = m_comboBox->currentIndex();
    if (index == -1 || !m_manager)
        return;
    const QString fileName = m_comboBox->itemData(index, kFileNameRole).toString();
    // The file name is read before its row is removed, and the row goes before the file does, so
    // the removal signal that follows finds nothing left to do.
    m_comboBox->removeItem(index);
    m_comboBox->setCurrentIndex(-1);
    m_manager->deletePreset(fileName);
}

void ToolPresetWidget::exportPreset()
{
    if (!m_manager)
        return;
    const QString extension = m_manager->getPresetFileExtension();
    const QString filter = QStringLiteral("*.") + extension;
    const QString current = m_comboBox->currentText();
    const QString suggestedName = PresetFileNameSanitizer::sanitizeFileName(current.isEmpty() ? tr("Preset") : current);
    const QString remembered = QSettings().value(rememberedFolderKey()).toString();
    // The setting holds the path of the last file, so its parent is used: /home/a/x.selectivecolor
    // gives /home/a. If that file no longer exists, the desktop is the start.
    const QString start = !remembered.isEmpty() && QFileInfo::exists(remembered) ? QFileInfo(remembered).canonicalPath()
                                                                                   : desktopFolder();
    QString path = m_dialogs->getSaveFileName(this, tr("Export to file\u2026"), start + QLatin1Char('/') + suggestedName,
        filter);
    if (path.isNull())
        return;
    const QString suffix = QLatin1Char('.') + extension;
    // The name may be typed without the extension: "shared" becomes "shared.selectivecolor", and a
    // path that already ends in it stays unchanged.
    if (!path.endsWith(suffix))
        path += suffix;
    m_manager->exportPreset(path);
    // Remembered once written: only an existing file has a canonical path.
    QSettings().setValue(rememberedFolderKey(), QDir(path).canonicalPath());
}

void ToolPresetWidget::importPreset()
{
    if (!m_manager)
        return;
    const QString extension = m_manager->getPresetFileExtension();
    const QString start = QSettings().value(rememberedFolderKey(), desktopFolder()).toString();
    const QString path = m_dialogs->getOpenFileName(nullptr, tr("Import preset"), start,
        QStringLiteral("*.") + extension + QStringLiteral(" *.xml"));
    if (path.isEmpty())
        return;
    QSettings().setValue(rememberedFolderKey(), QDir(path).canonicalPath());
    // Puts the file's values into the panel, from where savePreset() below writes them as a user
    // preset; the two calls cannot change places.
    m_manager->importPreset(path);
    // The entry and the file it stands for carry the same name: the one the file is saved under.
    QString name = storedFileName(QFileInfo(path).baseName());
    const QStringList userNames = m_manager->getUserDefinedPresetFileNames();
    // Saving under a taken name would overwrite that user preset, so the import gets a free name
    // and the user is told.
    if (userNames.contains(name)) {
        const QString asGiven = name;
        generateNewPresetName(userNames, name);
        m_dialogs->information(this, QStringLiteral("Info"),
            tr("A built-in preset with the name '%1' already exists. It will be saved as %2.").arg(asGiven, name));
    }
    m_manager->savePreset(name);
    addComboBoxItem(name, name, UserDefinedToolPreset);
    // The row was appended just now, so it is the last one.
    m_comboBox->setCurrentIndex(m_comboBox->count() - 1);
    updateCurrentImagePresetName(name);
}

// Appends _2, _3 and so on to the original name until one is free: with "sky" and "sky_2" taken,
// "sky" becomes "sky_3". The list is finite, so the loop ends.
void ToolPresetWidget::generateNewPresetName(const QStringList& takenNames, QString& name)
{
    const QString base = name;
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral("_%1").arg(n);
        if (!takenNames.contains(candidate)) {
            name = candidate;
            return;
        }
    }
}
