/*
 * Turns an image's preset, tool presets and crop into a small XML document beside the image, and
 * reads such a document back. Saving has two halves: snapshot() collects the bytes from the image
 * and numbers them, and write() puts them on disk without touching the image, so it can run on
 * another thread. Writes to one path are serialised by a lock, and the numbers keep a late, older
 * snapshot from replacing a newer one. Before replacing a file, write() checks it with isIntact()
 * and moves a damaged one aside. The counter and the table of path states are shared by the whole
 * process.
 */
#include "openfiles/SidecarFile.h"

#include "imagedocument/LmvImage.h"
#include "presets/Preset.h"
#include "presets/PresetManager.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>
#include <memory>

namespace sidecar {

namespace {

const QString kRoot = QStringLiteral("sidecar");

// Incremented before use, so the first snapshot gets 1; 0 is left for snapshots without a number,
// which write() never drops as outdated.
std::atomic<quint64> g_sequence{0};

// Per sidecar path: the lock that serialises its writes and the sequence of the snapshot last
// written, for every path written in this process.
struct PathState {
    QMutex mutex;
    quint64 written = 0;
};

// The registry lock covers only the lookup, so a slow write to one file does not hold up the
// others. Entries are never removed, and the key is the path as spelled: two spellings of one file
// would get two separate locks.
std::shared_ptr<PathState> stateFor(const QString& path)
{
    static QMutex registryMutex;
    static QHash<QString, std::shared_ptr<PathState>> registry;
    QMutexLocker lock(&registryMutex);
    std::shared_ptr<PathState>& state = registry[path];
    if (!state)
        state = std::make_shared<PathState>();
    return state;
}

// Keeps a damaged file out of the way of the write: "<path>.damaged", or a numbered name when
// an earlier damaged file already holds that one. False when it cannot be moved.
bool keepDamaged(const QString& path)
{
    // A missing file needs no move, so it counts as success, just like an intact one.
    if (!QFileInfo::exists(path) || isIntact(path))
        return true;
    QString target = path + QStringLiteral(".damaged");
    // Numbering starts at 2: with "x.damaged" and "x.damaged.2" present, the next name is
    // "x.damaged.3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged.%1").arg(n);
    if (!QFile::rename(path, target)) {
        qWarning().noquote() << QStringLiteral("Sidecar %1 is damaged and cannot be kept as %2; not replaced")
                                    .arg(path, target);
        return false;
    }
    qWarning().noquote() << QStringLiteral("Sidecar %1 was damaged; kept as %2").arg(path, target);
    return true;
}

// Expects the reader on the opening tag of the info element and leaves it on the closing one.
// Every branch must consume its child element: otherwise the next readNextStartElement() would
// meet the child's end tag, return false and end the loop early.
void readInfo(QXmlStreamReader& reader, SidecarContent& content)
{
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("model_uuid")) {
            content.modelId = reader.readElementText();
        } else if (name == QLatin1String("scene_uid")) {
            bool ok = false;
            const int id = reader.readElementText().toInt(&ok, 10);
            content.sceneId = ok ? id : 0;
        } else if (name == QLatin1String("group_name")) {
            content.groupName = reader.readElementText();
        } else if (name == QLatin1String("preset_name")) {
            content.presetName = reader.readElementText();
        } else {
            reader.skipCurrentElement();
        }
    }
}

QMap<QString, QString> readToolPresets(QXmlStreamReader& reader)
{
    QMap<QString, QString> presets;
    while (reader.readNextStartElement()) {
        // A tool preset without its tool names nothing: it is passed over.
        if (reader.name() == QLatin1String("tool_preset") && reader.attributes().hasAttribute(QStringLiteral("tool"))) {
            // Copied before readElementText() moves the reader on to the end tag, where the
            // attributes are gone. If a tool occurs twice, the later entry wins.
            const QString tool = reader.attributes().value(QStringLiteral("tool")).toString();
            presets.insert(tool, reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }
    return presets;
}

} // namespace

// The image's own suffix is kept, so "a.raw" and "a.jpg" get separate sidecars. An empty path
// gives an empty result, which snapshot() and write() both refuse.
QString pathFor(const QString& imagePath)
{
    if (imagePath.isEmpty())
        return QString();
    return imagePath + QStringLiteral(".sidecar");
}

QByteArray serialize(const QString& modelId, int sceneId, const QString& groupName, const QString& presetName,
    const QMap<QString, QString>& toolPresets, const Preset& preset, const CropSettings& crop)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly | QIODevice::Text);
    QXmlStreamWriter writer(&buffer);
    writer.writeStartElement(kRoot);
    writer.writeStartElement(QStringLiteral("info"));
    // The scene id is written only together with a model id; without one, readInfo() finds neither
    // element and leaves both fields as they were.
    if (!modelId.isEmpty()) {
        writer.writeTextElement(QStringLiteral("model_uuid"), modelId);
        writer.writeTextElement(QStringLiteral("scene_uid"), QString::number(sceneId));
    }
    writer.writeTextElement(QStringLiteral("group_name"), groupName);
    writer.writeTextElement(QStringLiteral("preset_name"), presetName);
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("tool_presets"));
    for (auto it = toolPresets.constBegin(); it != toolPresets.constEnd(); ++it) {
        // A tool with an empty preset name is left out, so after reading it is absent from the map
        // rather than present with an empty value.
        if (it.value().isEmpty())
            continue;
        writer.writeStartElement(QStringLiteral("tool_preset"));
        writer.writeAttribute(QStringLiteral("tool"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    preset.toXml(writer, false);
    crop.toXml(writer);
    writer.writeEndElement();
    return bytes;
}

// Reads the live image, so it belongs on the image's own thread. On false, `out` is left
// unchanged.
bool snapshot(const LmvImage& image, PresetManager& presetManager, SidecarSnapshot* out)
{
    const QString path = pathFor(image.filePath());
    const QSharedPointer<Preset> preset = image.preset();
    if (path.isEmpty() || !preset || !out)
        return false;
    QString modelId, groupName, presetName;
    int sceneId = 0;
    presetManager.getDataToSavePreset(modelId, sceneId, groupName, presetName, preset);
    out->sidecarPath = path;
    out->bytes = serialize(modelId, sceneId, groupName, presetName, image.getToolPresetNames(), *preset,
        image.cropSettings());
    // Numbered after the bytes are made, so successive snapshots of an image on its thread carry
    // rising numbers in the order of their contents.
    out->sequence = ++g_sequence;
    return true;
}

bool write(const SidecarSnapshot& snapshot)
{
    const QString& path = snapshot.sidecarPath;
    if (path.isEmpty())
        return false;
    const std::shared_ptr<PathState> state = stateFor(path);
    QMutexLocker lock(&state->mutex);
    // If snapshots 7 and 8 of one image run in the order 8, 7, then `written` is 8 when 7 arrives
    // and 7 is dropped. This returns true, since the file already holds the newer state.
    if (snapshot.sequence != 0 && snapshot.sequence < state->written) {
        // A newer state of the image is already on disk.
        qDebug().noquote() << QStringLiteral("Sidecar %1: an older save was not written over a newer one").arg(path);
        return true;
    }
    // Done under the path's lock, so no other write() for this path can change the file between
    // the check and the replacement.
    if (!keepDamaged(path))
        return false;
    // Writes to a temporary file that takes the sidecar's place only in commit(); on every earlier
    // return the existing sidecar keeps its contents.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << QStringLiteral("Sidecar %1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    // The buffered bytes must reach the temporary file before it is renamed over the sidecar:
    // commit() does not notice a flush that fails (a full disk, a file-size limit) and would put
    // a cut file in place.
    if (file.write(snapshot.bytes) != snapshot.bytes.size() || !file.flush() || file.size() != snapshot.bytes.size()) {
        qWarning().noquote() << QStringLiteral("Sidecar %1 could not be written: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << QStringLiteral("Sidecar %1 could not be written: %2").arg(path, file.errorString());
        return false;
    }
    // Recorded only after the commit, so a failed write does not cause later snapshots to be taken
    // for outdated.
    state->written = snapshot.sequence;
    return true;
}

// Checks size, root name and well-formed XML, not whether the values make sense. A file that
// cannot be opened counts as not intact, too.
bool isIntact(const QString& path)
{
    QFile file(path);
    if (file.size() > kMaxBytes || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != kRoot)
        return false;
    // Parsed to the end because a cut file still begins correctly: one that stops after the
    // opening info tag passes the root check and shows its error only here.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// `opened` stays false when there is no readable file, which lets a caller tell a missing sidecar
// from one that was opened but failed to load.
SidecarContent read(const QString& path)
{
    SidecarContent content;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return content;
    content.opened = true;
    if (file.size() > kMaxBytes) {
        content.failed = true;
        content.error = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
        return content;
    }
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement() || reader.name() != kRoot) {
        content.failed = true;
        content.error = reader.hasError() ? reader.errorString() : QStringLiteral("not a sidecar");
        return content;
    }
    // Elements are entered, not skipped, so that the four parts are found at any depth. An error
    // inside one of the parts fails the load; one elsewhere only ends the walk, and the load then
    // stands on the preset read so far.
    bool partFailed = false;
    while (!reader.atEnd() && !partFailed) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("info")) {
            readInfo(reader, content);
        } else if (name == QLatin1String("tool_presets")) {
            // Read into a local first, so a list broken off halfway never reaches the content; the
            // preset and the crop below are handled in the same way.
            QMap<QString, QString> presets = readToolPresets(reader);
            partFailed = reader.hasError();
            if (!partFailed) {
                content.toolPresets = presets;
                content.hasToolPresets = true;
            }
        } else if (name == QLatin1String("profile")) {
            QSharedPointer<Preset> preset = Preset::fromXml(reader, false, false, 1.0);
            partFailed = reader.hasError();
            if (!partFailed)
                content.preset = preset;
        } else if (name == QLatin1String("crop")) {
            CropSettings crop;
            crop.fromXml(reader);
            partFailed = reader.hasError();
            if (!partFailed) {
                content.crop = crop;
                content.hasCrop = true;
            }
        }
    }
    // The error text can be set while `failed` is false: a file cut right after its profile
    // element keeps the preset and reports the early end. Callers must judge the load by `failed`,
    // not by the text.
    if (reader.hasError())
        content.error = reader.errorString();
    content.failed = partFailed;
    return content;
}

} // namespace sidecar
