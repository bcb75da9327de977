#pragma once
// The tool presets of one editing tool: the built-in ones compiled in under ":presets/<tool
// folder>" (sub-folders are groups; file names are a sort prefix, "_", the name and the
// extension) and the user's own in "<user preset folder><tool folder>/" (the sanitised name and
// the extension). The manager keeps no list: every query reads the folders anew. It applies
// presets to the tool panel, saves, deletes, exports and imports preset files, and announces
// files that appear in, change in or leave the user folder.

#include "presets/LMVParamsFill.h"
#include "presets/ToolPreset.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

enum ToolPresetType : int {
    BuiltInToolPreset = 1,
    UserDefinedToolPreset = 2,
};

class ToolPresetManager : public QObject {
    Q_OBJECT
public:
    ToolPresetManager(ToolWidgetType type, const QString& presetDirectory, const QString& presetFileExtension,
        LMVParamsFill& fill, QObject* parent = nullptr);

    ToolWidgetType getToolWidgetType() const { return m_type; }
    QString getPresetDirectory() const { return m_presetDirectory; }
    QString getPresetFileExtension() const { return m_presetFileExtension; }

    // Built-in preset names, one list per group sub-folder (in name order), then the files lying
    // directly in the tool folder.
    QList<QStringList> getBuiltInPresetFileNames() const;
    // The names of one folder's files: base name without the sort prefix, in name order.
    QStringList getPresetFileNames(const QString& folder) const;
    // Base names of the files of the user folder, as the file system lists them.
    QStringList getUserDefinedPresetFileNames() const;
    QString userDefinedPresetDirectoryPath() const;
    QString userDefinedPresetPath(const QString& name) const;
    // Built-in: the file whose name, without sort prefix and extension, is `name` (letter case
    // ignored); empty when there is none. User-defined: the user folder's path for the name.
    QString getPresetPath(const QString& name, ToolPresetType type) const;
    // The built-in preset of that name when there is one, else the user path.
    QString getPresetPath(const QString& name) const;
    // The preset of a file over the panel's current values; null when the file cannot be opened.
    QSharedPointer<ToolPreset> getPreset(const QString& path) const;
    QString getPresetName(const QString& name) const;

    void activatePreset(const QString& name, ToolPresetType type);
    void readPreset(const QString& path);
    // Writes the panel's values as the user preset of the sanitised name.
    void savePreset(const QString& name);
    // Writes the panel's values to a file, through a temporary file beside it.
    bool writePreset(const QString& path);
    void deletePreset(const QString& name);
    void exportPreset(const QString& path);
    void importPreset(const QString& path);
    bool paramsEqual(const QString& name, const QLMVParams* params) const;

    void initWatcher();
    void onFileChanged(const QString& path);
    void onDirectoryChanged(const QString& path);

    static QString builtInFolder() { return QStringLiteral(":presets/"); }

signals:
    void presetAdded(const QString& fileName);
    void presetRemoved(const QString& fileName);
    void presetUpdated(const QString& fileName);

private:
    bool isPresetFile(const QString& path) const;

    ToolWidgetType m_type;
    QString m_presetDirectory;
    QString m_presetFileExtension;
    LMVParamsFill* m_fill;
    QFileSystemWatcher* m_watcher;
};
