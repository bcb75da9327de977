#pragma once
// Looks: 3D lookup-table files offered to the user as named colour styles, and look groups, the
// folders of such files shown as expandable sections. Only names, order and identifiers live
// here; the tables themselves are read by the correction pipeline.

#include "presets/ExpandableGroup.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QModelIndex>
#include <QString>

class LookGroup;
class QXmlStreamReader;
class QXmlStreamWriter;

// MD5 of the text's UTF-8 bytes as 32 lowercase hexadecimal digits: the text form of a 16-byte
// lookup-table identifier.
QString calculateGuid(const QString& text);

class Look {
public:
    Look() = default;

    // The requested language (the interface language when empty), then "user", "en", the lowest key.
    QString name(QString language) const;
    // An empty language stores under the interface language.
    void setName(const QString& name, QString language);
    QMap<QString, QString> names() const { return m_names; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    // Environment::looksLocation() followed by the file name.
    QString filePath() const;
    QString filePathWitoutName() const;
    // looks folder + "Output/" + group name + "/" + file name; for a look of a group only.
    QString filePathinGroup() const;
    QString guid() const { return m_guid; }
    int order() const { return m_order; }
    QImage thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage& image) { m_thumbnail = image; }
    bool loadingIndicator() const { return m_loadingIndicator; }
    void setLoadingIndicator(bool on) { m_loadingIndicator = on; }
    bool isFavorite() const { return m_favorite; }
    void setFavorite(bool on) { m_favorite = on; }
    LookGroup* group() const { return m_group; }
    void setGroup(LookGroup* group) { m_group = group; }

    // A new look from a "look" element the reader stands on; the caller owns it.
    static Look* fromXml(QXmlStreamReader& reader, const QString& rootFolder, const QString& relativeFolder,
        const QString& prefix);
    // A new look for one lookup-table file; the caller owns it.
    static Look* fromPath(const QString& rootFolder, const QString& relativeFolder, const QString& fileName,
        const QString& prefix);
    void toXml(QXmlStreamWriter& writer) const;
    void readNames(QXmlStreamReader& reader);
    void writeNames(QXmlStreamWriter& writer) const;

private:
    int m_order = -1;
    QString m_fileName;
    QMap<QString, QString> m_names;
    QString m_guid;
    LookGroup* m_group = nullptr;
    QImage m_thumbnail;
    bool m_loadingIndicator = false;
    bool m_favorite = false;
};

Q_DECLARE_METATYPE(Look*)

class LookGroup : public ExpandableGroup {
    Q_OBJECT
public:
    explicit LookGroup(QObject* parent = nullptr);
    LookGroup(const QString& name, QObject* parent = nullptr);
    // The group owns the looks in its list and deletes them with itself.
    ~LookGroup() override;

    QString name(QString language) const override;
    QMap<QString, QString> names() const { return m_names; }
    QList<Look*> looks() const { return m_looks; }
    void appendLook(Look* look);
    // The first look whose name in that language equals `name` exactly; null when none.
    Look* look(const QString& name, const QString& language) const;
    // Removes and deletes the look carried by the index (role Qt::UserRole + 1) when it is one of
    // this group's; touches no file.
    void removeLook(const QModelIndex& index);

    static LookGroup* fromXml(QXmlStreamReader& reader, const QString& rootFolder, const QString& relativeFolder,
        const QString& prefix);
    static LookGroup* fromPath(const QString& rootFolder, const QString& relativeFolder, const QString& prefix);
    void toXml(QXmlStreamWriter& writer) const;
    void readNames(QXmlStreamReader& reader);
    void writeNames(QXmlStreamWriter& writer) const;

    // The endings of the lookup-table files a look is made for, in the order names are matched.
    static QStringList lutExtensions();

signals:
    void lookAdded(Look* look);
    void lookRemoved(QModelIndex index);

private:
    QMap<QString, QString> m_names;
    QList<Look*> m_looks;
};
