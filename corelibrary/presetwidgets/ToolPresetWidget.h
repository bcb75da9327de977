#pragma once
// The preset bar of an editor tool panel: a combo box with the tool's built-in and user presets
// and a small menu button (save, delete, export, import). Picking an entry applies the preset
// through the tool's ToolPresetManager; the bar follows the manager's file notifications, and
// with an image document attached it records the chosen preset in the image and shows it again
// when that image comes back with the same values.

#include "presets/ToolPresetImage.h"
#include "presets/ToolPresetManager.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QHBoxLayout;
class QMenu;
class QToolButton;
class ToolPresetDialogs;

class ToolPresetWidget : public QWidget {
    Q_OBJECT
public:
    explicit ToolPresetWidget(QWidget* parent = nullptr);
    ~ToolPresetWidget() override;

    // Called once, right after the panel has built the bar.
    void setManager(ToolPresetManager* manager);
    void setPresetFileNames(const QList<QStringList>& builtInNames, const QStringList& userNames);
    // Attaches an image document (or none) and selects the preset it remembers for this tool.
    void setCurrentImage(QSharedPointer<ToolPresetImage> image);
    // The panel's note that the user changed the tool's values by hand.
    void deactivateCurrentPreset();

    void activatePreset(int index);
    void onPresetAdded(const QString& fileName);
    void onPresetRemoved(const QString& fileName);
    void onPresetUpdated(const QString& fileName);
    void savePreset();
    void deletePreset();
    void exportPreset();
    void importPreset();
    void addComboBoxItem(const QString& fileName, const QString& displayName, ToolPresetType type);
    ToolPresetType getToolPresetType(int index) const;
    void updateCurrentImagePresetName(const QString& fileName);
    // name + "_2", "_3", ... until it is not taken.
    static void generateNewPresetName(const QStringList& takenNames, QString& name);

    // The dialogs the menu flows open; null restores the standard ones.
    void setDialogs(std::shared_ptr<ToolPresetDialogs> dialogs);
    QComboBox* comboBox() const { return m_comboBox; }
    QToolButton* menuButton() const { return m_menuButton; }
    QMenu* menu() const { return m_menu; }
    // The settings key of the folder export and import start from.
    QString rememberedFolderKey() const;

private:
    void initComboBox();
    void initMenu();
    void fillMenu();

    QHBoxLayout* m_layout = nullptr;
    QComboBox* m_comboBox = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    ToolPresetManager* m_manager = nullptr;
    bool m_applying = false;
    QSharedPointer<ToolPresetImage> m_image;
    std::shared_ptr<ToolPresetDialogs> m_dialogs;
};

// Keeps the combo box's popup list at least as wide as its widest entry (+ 40 pixels), also as
// entries come and go.
void makeComboBoxAutoResizable(QComboBox* comboBox, QObject* context);
