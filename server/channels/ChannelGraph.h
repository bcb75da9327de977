#pragma once
// Folders as vertices and, as directed edges, the moves and writes of hot-folder channels from one
// folder into another; a cycle means an image could be corrected again and again. Containment of
// one folder in another is decided on disk, so folders missing on disk take no part.

#include <QList>
#include <QPair>
#include <QStringList>

class WatchChannel;
class WatchChannelConfiguration;

class ChannelGraph
{
public:
    ChannelGraph();
    ~ChannelGraph();

    void addVertex(const QString& vertex);
    void addEdge(const QPair<QString, QString>& edge);
    void addChannel(const WatchChannel& channel);
    void addChannelConfiguration(const WatchChannelConfiguration& configuration);
    bool isCyclic() const;
    bool isCyclicFor(const QString& folder) const;
    bool isCyclicRecursive(const QString& vertex, QStringList& visited, QStringList& stack) const;

    QStringList vertices() const { return m_vertices; }
    QList<QPair<QString, QString>> edges() const { return m_edges; }

private:
    void addFolders(const QString& watched, const QString& output, const QString& rejected, bool preserveOriginals,
                    const QString& originals, bool detectAndSave, const QString& detectedFolder, bool removeAndSave,
                    const QString& removedFolder);

    QStringList m_vertices;
    QList<QPair<QString, QString>> m_edges;
};
