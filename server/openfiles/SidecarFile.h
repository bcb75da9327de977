#pragma once
// The sidecar file of an image: "<image path>.sidecar", an XML document with the root `sidecar`
// holding the preset identity (`info`), the tool presets chosen per tool (`tool_presets`), the
// image's preset (`profile`) and its crop (`crop`); UTF-8, no declaration, no indentation.
//
// A save is taken in two steps: a snapshot of the document's state made into bytes on the thread
// that owns the document, and the write of those bytes, which may run on any thread. Writes go to
// a temporary file beside the sidecar that is renamed over it, so a reader (or a crash) sees the
// old or the new file, never a mix; writes of one path are serialised in the process, and a
// snapshot older than the one already written is not written over it. A file in the sidecar's
// place that is not an intact sidecar is kept as "<sidecar>.damaged" before it is replaced.

#include "document/CropSettings.h"

#include <QByteArray>
#include <QMap>
#include <QSharedPointer>
#include <QString>

class LmvImage;
class Preset;
class PresetManager;

struct SidecarSnapshot {
    QString sidecarPath;
    QByteArray bytes;
    quint64 sequence = 0; // order of snapshots in the process
};

// What a read found. Parts read before a failure stay usable, as the reader applies them in turn.
struct SidecarContent {
    bool opened = false;
    bool failed = false; // an error that makes the load fail
    QString error;       // the reader's error, also one that only ended the walk
    QString modelId, groupName, presetName;
    int sceneId = 0;
    bool hasToolPresets = false;
    QMap<QString, QString> toolPresets;
    bool hasCrop = false;
    CropSettings crop;
    QSharedPointer<Preset> preset;
};

namespace sidecar {

// A sidecar larger than this is no sidecar of ours: it is not read.
constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

QString pathFor(const QString& imagePath);
// Null when the image has no path or no preset. Reads the document: call it on its thread.
bool snapshot(const LmvImage& image, PresetManager& presetManager, SidecarSnapshot* out);
// The sidecar bytes of a state (exposed for tests and for the snapshot).
QByteArray serialize(const QString& modelId, int sceneId, const QString& groupName, const QString& presetName,
    const QMap<QString, QString>& toolPresets, const Preset& preset, const CropSettings& crop);
// Writes the snapshot; false, with a log line naming the file, on any failure, and the file in
// place is then left as it was.
bool write(const SidecarSnapshot& snapshot);
SidecarContent read(const QString& path);
// True when the file parses whole as XML with the root `sidecar`, within the size limit.
bool isIntact(const QString& path);

} // namespace sidecar
