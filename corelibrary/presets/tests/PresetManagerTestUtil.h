#pragma once
// Helpers shared by the preset manager, synchroniser and crop preset tests. Every test process
// runs in its own private home, so Environment::presetsLocation() is a fresh folder per test.

#include "PresetTestUtil.h"

#include "environment/Environment.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QThread>

#include <functional>
#include <ostream>
#include <initializer_list>
#include <set>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The scene-detection holder as the environment reaches it: an engine in use (only tested for
// null) and the installed models.
class SDEngineHolder {
public:
    ILMVAIEngine* current = reinterpret_cast<ILMVAIEngine*>(this);
    std::set<int> models;

    ILMVAIEngine* currentEngine() { return current; }
    ILMVAIEngine* skintoneEngine() { return nullptr; }
    ILMVAIEngine* secondaryEngine() { return nullptr; }
    bool hasModelForSDuid(int uid) { return uid == 20211221 || models.count(uid) > 0; }
    int loadSDEngine(int uid) { return models.count(uid) ? uid : 0; }
};

namespace presettest {

// A preset whose parameters differ from the defaults (a preset file refuses default ones).
inline QSharedPointer<Preset> namedPreset(const QString& name, int uid = 0, int version = 6)
{
    QSharedPointer<Preset> p = makePreset();
    p->initializeParams();
    p->names.insert(QStringLiteral("en"), name);
    p->uid = uid;
    p->LVVersion = version;
    p->params(0)->iTCC = 10 + uid; // compared by parameter equality, unlike the strength
    p->params(0)->bGroupTone = true;
    return p;
}

inline PresetGroup* namedGroup(const QString& name, std::initializer_list<QSharedPointer<Preset>> presets = {},
    const QString& language = QStringLiteral("user"))
{
    auto* g = new PresetGroup(QString());
    g->setName(name, language);
    for (const QSharedPointer<Preset>& p : presets)
        g->appendPreset(p);
    return g;
}

inline QString userFolder()
{
    const QString folder = Environment::presetsLocation();
    QDir().mkpath(folder);
    return folder;
}

inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Names of the groups a file holds, in file order (every group, whatever its uuid).
inline QStringList groupNamesIn(const QString& path)
{
    QStringList out;
    PresetFile file = PresetFile::fromFile(path, true, false, true);
    for (PresetGroup* g : file.groups())
        out.append(g->name(QString()));
    for (const QSharedPointer<Preset>& p : file.ungroupedPresets())
        out.append(QStringLiteral("(preset) ") + p->name(QString()));
    qDeleteAll(file.groups());
    return out;
}

// What a folder holds, file by file: "group:number of presets" for preset files (kept copies
// included), the crop preset's name for crop files.
inline QMap<QString, QStringList> describeFolder(const QString& folder)
{
    QMap<QString, QStringList> out;
    for (const QString& name : filesIn(folder)) {
        const QString path = QDir(folder).filePath(name);
        QStringList entries;
        if (name.endsWith(QLatin1String(".crop"))) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            QXmlStreamReader reader(&f);
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("name"))
                    entries.append(reader.readElementText());
                else if (reader.name() != QLatin1String("cropPreset") && reader.name() != QLatin1String("names"))
                    reader.skipCurrentElement();
            }
        } else {
            PresetFile file = PresetFile::fromFile(path, true, false, true);
            for (PresetGroup* g : file.groups())
                entries.append(QStringLiteral("%1:%2").arg(g->name(QString())).arg(g->presets().size()));
            for (const QSharedPointer<Preset>& p : file.ungroupedPresets())
                entries.append(QStringLiteral("(preset) ") + p->name(QString()));
            qDeleteAll(file.groups());
        }
        out.insert(name, entries);
    }
    return out;
}

// Runs the event loop until the condition holds or the time is up. The deadline is only for a
// condition that never comes: on a busy machine a watcher's notice can take seconds.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace presettest
