#pragma once
// A named crop recipe in a ".crop" file: either a fixed crop (mode 0) or the parameters of the
// automatic head crop (mode 1).

#include "document/CropSettings.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

class CropPreset : public QObject {
    Q_OBJECT
public:
    CropPreset();

    void setName(const QString& name, QString language);
    QString name(QString language) const;

    void toXml(QXmlStreamWriter& writer) const;
    void writeNames(QXmlStreamWriter& writer) const;
    // Writes the document through a temporary file beside `path`; false when the folder, the file
    // or any write fails (the old file then stays as it was).
    bool save(const QString& path);

    static QSharedPointer<CropPreset> fromXml(QXmlStreamReader& reader);
    static QSharedPointer<CropPreset> fromFile(const QString& path);
    void readHeadCropProperties(QXmlStreamReader& reader);
    void readCropSettings(QXmlStreamReader& reader);
    void readNames(QXmlStreamReader& reader);
    QSharedPointer<CropPreset> clone() const;

    QHeadCropProperties headCropProperties;
    CropSettings cropSettings;
    int mode = 0;          // 0 fixed crop, 1 head crop; other values write no crop block
    bool builtIn = false;  // loaded from the built-in list; never written to disk
    // The file the preset was read from or last written to; empty for a preset that has none yet.
    // A preset is always written back to its own file, whatever its name has become.
    QString filePath;
    QMap<QString, QString> names;

signals:
    void changed();
};
