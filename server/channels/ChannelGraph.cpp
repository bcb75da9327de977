/*
 * Decides whether the folders of hot-folder channels feed back into each other. Channels, or
 * snapshots of their settings, are turned into edges by addFolders(), and a depth-first search
 * then follows those edges looking for a way back. Vertices and edges keep the paths as given; the
 * search compares resolved paths, worked out anew on each run. Add all the channels concerned
 * before asking, since the answer covers only the edges present at that moment.
 */
#include "channels/ChannelGraph.h"

#include "channels/ChannelConfiguration.h"
#include "channels/WatchChannel.h"
#include "fileutils/FileUtils.h"

#include <algorithm>

namespace {
// Channels may name one folder in several ways (a trailing "/", "./x/..", a link to it), and the
// edges of a cycle meet only if they name the same folder; a folder yet to be created is named by
// where it will be.
QString folderIdentity(const QString& folder) { return folder.isEmpty() ? folder : FileUtils::resolvedPath(folder); }
}  // namespace

ChannelGraph::ChannelGraph() = default;
ChannelGraph::~ChannelGraph() = default;

void ChannelGraph::addVertex(const QString& vertex)
{
    if (!m_vertices.contains(vertex))
        m_vertices.append(vertex);
}

void ChannelGraph::addEdge(const QPair<QString, QString>& edge)
{
    // A folder not chosen yet has an empty path; it adds neither an edge nor a vertex.
    if (edge.first.isEmpty() || edge.second.isEmpty())
        return;
    addVertex(edge.first);
    addVertex(edge.second);
    m_edges.append(edge);
}

// Images leave the watched folder for every other one, and glare images can also come from the
// rejected and originals folders. With all folders set, a plain channel gives 2 edges; originals
// and both glare folders together give 9: 3 from the watched folder, and 3 for each glare folder.
void ChannelGraph::addFolders(const QString& w, const QString& output, const QString& rejected, bool preserve,
                              const QString& originals, bool detectAndSave, const QString& detected, bool removeAndSave,
                              const QString& removed)
{
    addEdge({w, output});
    addEdge({w, rejected});
    if (preserve)
        addEdge({w, originals});
    for (const auto& glare : {std::make_pair(detectAndSave, detected), std::make_pair(removeAndSave, removed)}) {
        if (!glare.first)
            continue;
        addEdge({w, glare.second});
        addEdge({rejected, glare.second});
        if (preserve)
            addEdge({originals, glare.second});
    }
}

void ChannelGraph::addChannel(const WatchChannel& c)
{
    addFolders(c.watchedDirectory(), c.outputDirectory(), c.rejectedDirectory(), c.preserveOriginalFiles(),
               c.originalFilesDirectory(), c.detectGlassesGlare() && c.saveDetectedGlassesGlare(),
               c.detectedGlassesGlareDirectory(), c.removeGlassesGlare() && c.saveRemovedGlassesGlare(),
               c.removedGlassesGlareDirectory());
}

void ChannelGraph::addChannelConfiguration(const WatchChannelConfiguration& s)
{
    const CommonChannelSettings& c = s.common;
    addFolders(s.watchedDirectory, c.outputDirectory, c.rejectedDirectory, c.preserveOriginalFiles, c.originalFilesDirectory,
               c.detectGlassesGlare && c.saveDetectedGlassesGlare, c.detectedGlassesGlareDirectory,
               c.removeGlassesGlare && c.saveRemovedGlassesGlare, c.removedGlassesGlareDirectory);
}

// Returns true as soon as an edge leads into a folder on the current path, which `stack` holds,
// while `visited` holds every folder entered so far. Lying inside such a folder is enough: with
// "/w" watched and "/w/out" as output, the target is inside "/w", which is on the stack, so the
// graph is cyclic.
bool ChannelGraph::isCyclicRecursive(const QString& vertex, QStringList& visited, QStringList& stack) const
{
    const QString folder = folderIdentity(vertex);
    if (!visited.contains(folder)) {
        visited.append(folder);
        stack.append(folder);
        for (const auto& edge : m_edges) {
            if (folderIdentity(edge.first) != folder)
                continue;
            const QString target = folderIdentity(edge.second);
            const bool seen = std::any_of(visited.cbegin(), visited.cend(),
                                          [&](const QString& x) { return FileUtils::directoryContains(x, target); });
            if (!seen && isCyclicRecursive(target, visited, stack))
                return true;
            if (std::any_of(stack.cbegin(), stack.cend(), [&](const QString& x) { return FileUtils::directoryContains(x, target); }))
                return true;
        }
    }
    // The folder leaves the path once its edges are done, so that two branches meeting in one
    // folder do not count as a cycle.
    stack.removeOne(folder);
    return false;
}

bool ChannelGraph::isCyclic() const
{
    QStringList visited;
    QStringList stack;
    // `visited` is kept from one start to the next, so a folder already explored is not searched
    // again.
    for (const QString& vertex : m_vertices) {
        if (isCyclicRecursive(vertex, visited, stack))
            return true;
    }
    return false;
}

bool ChannelGraph::isCyclicFor(const QString& folder) const
{
    const QString identity = folderIdentity(folder);
    // An unknown folder has no edges and cannot be on a cycle. For a known one the search starts
    // there alone, so it finds only cycles that can be reached from it.
    if (std::none_of(m_vertices.cbegin(), m_vertices.cend(), [&](const QString& v) { return folderIdentity(v) == identity; }))
        return false;
    QStringList visited;
    QStringList stack;
    return isCyclicRecursive(folder, visited, stack);
}
