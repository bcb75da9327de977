// The channel graph's cycle checks over folders on disk.

#include "channels/ChannelGraph.h"
#include "support/ChannelFixture.h"

namespace {

// The folders are made on disk before each test, because the graph leaves out folders that do not
// exist: an edge between missing folders would make a cycle check pass or fail for the wrong
// reason.
class Graph : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        // mkpath also creates missing parents, so "a/out" would bring "a" with it. Folders left
        // out of this list, such as "x", "y" and "nowhere", are used below as missing ones.
        for (const char* f : {"a", "b", "c", "a/out", "rej", "orig", "glare"})
            QDir().mkpath(path(QLatin1String(f)));
    }
    QString p(const char* rel) const { return path(QLatin1String(rel)); }
};

TEST_F(Graph, TwoChannelsFeedingEachOtherFormACycle)
{
    ChannelGraph graph;
    graph.addEdge({p("a"), p("b")});
    graph.addEdge({p("b"), p("a")});
    // The edges a -> b and b -> a close the loop. Both folders are asked, since each of them has
    // to be reported whichever edge was added first.
    EXPECT_TRUE(graph.isCyclicFor(p("a")));
    EXPECT_TRUE(graph.isCyclicFor(p("b")));
    EXPECT_TRUE(graph.isCyclic());
}

TEST_F(Graph, OutputInsideTheWatchedFolderIsACycle)
{
    ChannelGraph graph;
    // One edge is enough here and none leads back: files written to a/out lie beneath the watched
    // folder a.
    graph.addEdge({p("a"), p("a/out")});
    EXPECT_TRUE(graph.isCyclicFor(p("a")));
}

TEST_F(Graph, AChainIsNoCycleAndUnknownFoldersAreNotCyclic)
{
    ChannelGraph graph;
    graph.addEdge({p("a"), p("b")});
    graph.addEdge({p("b"), p("c")});
    graph.addEdge({p("a"), p("b")});   // duplicates change nothing
    EXPECT_FALSE(graph.isCyclic());
    EXPECT_FALSE(graph.isCyclicFor(p("c")));
    // A folder that was never added as a vertex gets a plain false, as does a graph without edges
    // in the next check.
    EXPECT_FALSE(graph.isCyclicFor(p("nowhere")));
    EXPECT_FALSE(ChannelGraph().isCyclic());
}

TEST_F(Graph, FoldersMissingOnDiskTakeNoPart)
{
    ChannelGraph graph;
    // The same shape as a -> b -> a above, but neither x nor y is on disk, so no cycle is
    // reported.
    graph.addEdge({p("x"), p("y")});
    graph.addEdge({p("y"), p("x")});
    EXPECT_FALSE(graph.isCyclic());
    // A null folder name must not turn into a vertex, or unrelated channels without a folder would
    // meet in it.
    graph.addEdge({QString(), p("a")});
    EXPECT_FALSE(graph.vertices().contains(QString()));
}

TEST_F(Graph, GlareFoldersGetEdgesFromRejectedAndOriginals)
{
    WatchChannel channel;
    channel.setWatchedDirectory(p("a"));
    channel.setOutputDirectory(p("b"));
    channel.setRejectedDirectory(p("rej"));
    channel.setPreserveOriginal(true);
    channel.setOriginalFilesDirectory(p("orig"));
    channel.setDetectGlassesGlare(true);
    channel.setSaveDetectedGlassesGlare(true);
    channel.setDetectedGlassesGlareDirectory(p("glare"));
    ChannelGraph graph;
    graph.addChannel(channel);
    const auto edges = graph.edges();
    EXPECT_TRUE(edges.contains({p("a"), p("glare")}));
    EXPECT_TRUE(edges.contains({p("rej"), p("glare")}));
    EXPECT_TRUE(edges.contains({p("orig"), p("glare")}));
    // Three edges lead to glare. The other three leave room for one each to b, rej and orig, so
    // the total also catches a superfluous edge.
    EXPECT_EQ(edges.size(), 6);
}

TEST_F(Graph, TheManagersGraphForgetsARemovedChannel)
{
    WatchChannel* first = addWatchChannel(QStringLiteral("First"));
    auto* second = new WatchChannel;
    second->setName(QStringLiteral("Second"));
    // This channel watches "out" and writes to "in", which closes a loop with the first channel.
    second->setWatchedDirectory(path("out"));
    second->setOutputDirectory(path("in"));
    second->setRejectedDirectory(path("rej"));
    manager.appendChannel(second);
    // The question goes to the first channel's folder both times, so the answer can change only
    // because the second channel came or went.
    EXPECT_TRUE(manager.graph()->isCyclicFor(first->watchedDirectory()));
    manager.removeChannel(second);
    EXPECT_FALSE(manager.graph()->isCyclicFor(first->watchedDirectory()));
}

// One folder as a channel may name it; "b" is always the folder p("b").
struct Spelling {
    // Used as the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    QString (*spell)(const QString& folder);
};

QString plain(const QString& f) { return f; }
QString trailingSlash(const QString& f) { return f + QLatin1Char('/'); }
// For b this gives b/./sub/.., which leads back to b through a subfolder that SetUp creates.
QString throughSubfolder(const QString& f) { return f + QStringLiteral("/./sub/.."); }
// Nothing creates "missing", so looking up the whole path on disk can fail. The dots have to be
// collapsed in the text to arrive at b.
QString throughMissingFolder(const QString& f) { return f + QStringLiteral("/./missing/.."); }
// Cleaning up the text is no help here: b-link becomes b only when the link is followed on disk.
QString throughLink(const QString& f) { return f + QStringLiteral("-link"); }
QString throughLinkWithSlash(const QString& f) { return f + QStringLiteral("-link/"); }

class SpelledGraph : public Graph, public ::testing::WithParamInterface<Spelling>
{
protected:
    void SetUp() override
    {
        // The plain folders have to exist first, as the subfolders and links are made from them.
        Graph::SetUp();
        for (const char* f : {"a", "b", "c"}) {
            QDir().mkpath(p(f) + QStringLiteral("/sub"));
            // The first argument is the target and the second the link's name. A failed assertion
            // in SetUp keeps the test body from running, so a missing link is not mistaken for a
            // graph error.
            ASSERT_TRUE(QFile::link(p(f), p(f) + QStringLiteral("-link")));
        }
    }
    QString spelled(const char* rel) const { return GetParam().spell(p(rel)); }
};

TEST_P(SpelledGraph, TwoChannelsFeedingEachOtherAreACycleHoweverAFolderIsSpelled)
{
    {
        SCOPED_TRACE("the output of one channel spelled differently");
        ChannelGraph graph;
        // Here b is spelled differently as a target but plainly as a source. The loop closes only
        // if both spellings end up as one vertex.
        graph.addEdge({p("a"), spelled("b")});
        graph.addEdge({p("b"), p("a")});
        EXPECT_TRUE(graph.isCyclicFor(p("a")));
        EXPECT_TRUE(graph.isCyclicFor(p("b")));
        EXPECT_TRUE(graph.isCyclic());
    }
    {
        SCOPED_TRACE("the watched folder of one channel spelled differently");
        ChannelGraph graph;
        graph.addEdge({p("a"), p("b")});
        graph.addEdge({spelled("b"), p("a")});
        EXPECT_TRUE(graph.isCyclicFor(p("a")));
        // The question uses the odd spelling too, so the lookup has to resolve its argument just
        // as addEdge does.
        EXPECT_TRUE(graph.isCyclicFor(spelled("b")));
        EXPECT_TRUE(graph.isCyclic());
    }
    {
        SCOPED_TRACE("both outputs spelled differently, asked with that spelling");
        ChannelGraph graph;
        graph.addEdge({p("a"), spelled("b")});
        graph.addEdge({p("b"), spelled("a")});
        EXPECT_TRUE(graph.isCyclicFor(spelled("a")));
        EXPECT_TRUE(graph.isCyclic());
    }
}

// The counterpart to the test above: matching spellings must not go so far that different folders
// merge and a -> b -> c looks like a loop.
TEST_P(SpelledGraph, AChainStaysNoCycleHoweverAFolderIsSpelled)
{
    ChannelGraph graph;
    graph.addEdge({p("a"), spelled("b")});
    graph.addEdge({p("b"), spelled("c")});
    EXPECT_FALSE(graph.isCyclic());
    EXPECT_FALSE(graph.isCyclicFor(p("a")));
    EXPECT_FALSE(graph.isCyclicFor(spelled("b")));
    EXPECT_FALSE(graph.isCyclicFor(p("nowhere")));
}

// Each of the six spellings runs through both tests above, which makes twelve tests. Plain is the
// control: if it fails too, the spelling is not the cause.
INSTANTIATE_TEST_SUITE_P(Spellings, SpelledGraph,
                         ::testing::Values(Spelling{"Plain", plain}, Spelling{"TrailingSlash", trailingSlash},
                                           Spelling{"ThroughSubfolder", throughSubfolder},
                                           Spelling{"ThroughMissingFolder", throughMissingFolder},
                                           Spelling{"Link", throughLink}, Spelling{"LinkWithSlash", throughLinkWithSlash}),
                         [](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

TEST_F(Graph, TheManagersGraphFindsACycleThroughALinkedOutput)
{
    WatchChannel* first = addWatchChannel(QStringLiteral("First"));
    QDir().mkpath(path("out"));
    ASSERT_TRUE(QFile::link(path("in"), path("in-link")));
    auto* second = new WatchChannel;
    second->setName(QStringLiteral("Second"));
    second->setPresetManager(&presets);
    // Two spellings at once: a trailing slash on the watched folder and a link as the output. Both
    // must be resolved before the loop through the first channel shows.
    second->setWatchedDirectory(path("out/"));
    second->setOutputDirectory(path("in-link"));
    second->setRejectedDirectory(path("rej"));
    manager.appendChannel(second);
    QStringList errors;
    EXPECT_FALSE(second->isValid(&errors));
    // The errors are joined so that the cycle message is found at any position in the list, and
    // the whole text is printed if it is absent.
    EXPECT_TRUE(errors.join(QLatin1Char('\n')).contains(QStringLiteral("is part of a cycle"))) << qPrintable(errors.join(QLatin1Char('\n')));
    EXPECT_TRUE(manager.graph()->isCyclicFor(first->watchedDirectory()));
}

}  // namespace
