/*
 * Exercises looks and look groups built from a path or from XML: their names per language, their
 * MD5 identifiers, the file checks and the way a group gives up a look. Parsing begins with the
 * reader on the root element and yields raw pointers, which the tests hold in unique_ptr unless a
 * group receives them. Temporary folders supply real files where existence or suffix matters;
 * elsewhere the paths are plain text.
 */
#include "PresetManagerTestUtil.h"

#include "presets/Look.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace presettest;

namespace {

// Moves the reader onto the root element first, because fromXml expects to stand on its own start
// element. The caller owns the result. With the default empty root no file can be looked up, so
// the look gets no guid.
Look* readLook(const QString& xml, const QString& root = QString(), const QString& relative = "Output/Film",
    const QString& prefix = "p")
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    return Look::fromXml(reader, root, relative, prefix);
}

// A new group is collapsed, so setExpanded(false) changes nothing and stays silent. Of the two
// expand() calls only the first emits, carrying true, and collapse() makes the second signal.
TEST(ExpandableGroup, AnnouncesOnlyChanges)
{
    LookGroup group;
    QSignalSpy spy(&group, &ExpandableGroup::statusChanged);
    group.setExpanded(false);
    EXPECT_EQ(spy.count(), 0);
    group.expand();
    group.expand();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    group.collapse();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(group.isExpanded());
}

// The exact language wins, then the "user" name: "de" gives A and "fr" gives B. Without a "user"
// entry another name is taken, so "es" gives X, and a look with no names returns an empty string.
TEST(Look, NamesPreferTheRequestedLanguage)
{
    std::unique_ptr<Look> look(readLook(
        R"(<look><names><name lang="de">A</name><name lang="user">B</name></names></look>)"));
    EXPECT_EQ(look->name("de"), "A");
    EXPECT_EQ(look->name("fr"), "B");
    Environment::setLocale(QStringLiteral("fr"));
    EXPECT_EQ(look->name(QString()), "B");
    // The locale is shared by the whole process and would otherwise stay French for later tests.
    Environment::setLocale(QStringLiteral("en"));
    std::unique_ptr<Look> other(readLook(R"(<look><names><name lang="fr">X</name><name lang="it">Y</name></names></look>)"));
    EXPECT_EQ(other->name("es"), "X");
    Look empty;
    EXPECT_EQ(empty.name("en"), QString());
}

TEST(Look, FromPathNamesTheLookAfterItsFile)
{
    std::unique_ptr<Look> warm(Look::fromPath("/root", "Output/Film", "Warm Tones.CUBE", "pre"));
    EXPECT_EQ(warm->names(), (QMap<QString, QString>{{"user", "Warm Tones"}}));
    EXPECT_EQ(warm->order(), -1);
    // The hashed text is prefix, relative folder, slash and the full file name with its suffix in
    // the original case. The root is not part of it.
    EXPECT_EQ(warm->guid(), calculateGuid("preOutput/Film/Warm Tones.CUBE"));
    std::unique_ptr<Look> film(Look::fromPath("/root", "Output/Film", "film.look", "pre"));
    EXPECT_TRUE(film->names().isEmpty());
}

TEST(Look, IdentifierIsTheMd5OfPrefixFolderAndName)
{
    EXPECT_EQ(calculateGuid(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(calculateGuid("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Only the root differs between a and b, so their guids agree and a moved installation keeps
    // its identifiers. The prefix of c differs, which is enough to separate it from a.
    std::unique_ptr<Look> a(Look::fromPath("/x", "Output/G", "l.cube", "one"));
    std::unique_ptr<Look> b(Look::fromPath("/y", "Output/G", "l.cube", "one"));
    std::unique_ptr<Look> c(Look::fromPath("/x", "Output/G", "l.cube", "two"));
    EXPECT_EQ(a->guid(), b->guid());
    EXPECT_NE(a->guid(), c->guid());
    EXPECT_EQ(a->guid().size(), 32);
}

TEST(Look, ReadsItsDescriptionInStepPastElementsItDoesNotKnow)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("Output/Film"));
    // The file has to exist below the root, since a look read from XML gets its guid only when its
    // file is found.
    writeFile(root.filePath("Output/Film/f.cube"), "LUT_3D_SIZE 2\n");
    // A "name" without "lang" and an unknown element come before the values.
    std::unique_ptr<Look> look(readLook(
        R"(<look><names><name>no language</name><name lang="en">Film</name></names><extra><order>9</order></extra>)"
        R"(<filename>f.cube</filename><order>3</order></look>)",
        root.path()));
    EXPECT_EQ(look->names(), (QMap<QString, QString>{{"en", "Film"}}));
    EXPECT_EQ(look->fileName(), "f.cube");
    EXPECT_EQ(look->order(), 3);
    EXPECT_EQ(look->guid(), calculateGuid("pOutput/Film/f.cube"));

    MessageCatcher log;
    // A missing file costs the look its guid and logs one message, and an order that is no number
    // remains -1, yet a usable look is still returned.
    std::unique_ptr<Look> missing(readLook("<look><filename>gone.cube</filename><order>x</order></look>", root.path()));
    EXPECT_TRUE(missing->guid().isEmpty());
    EXPECT_EQ(missing->order(), -1);
    EXPECT_EQ(log.count("Cube file not found"), 1);
    std::unique_ptr<Look> noRoot(readLook("<look><filename>gone.cube</filename></look>"));
    EXPECT_TRUE(noRoot->guid().isEmpty());
    // Still 1: without a root there is no search and thus no second message.
    EXPECT_EQ(log.count("Cube file not found"), 1);
}

// The suffix is compared without regard to case, so d.3DL is taken. b.TXT has the wrong suffix,
// and the dot file .c.cube is passed over despite the right one.
TEST(LookGroup, FromPathTakesLookupTableFilesOnly)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("Output/Cinematic"));
    for (const char* name : {"a.cube", "b.TXT", ".c.cube", "d.3DL"})
        writeFile(root.filePath(QStringLiteral("Output/Cinematic/") + name), "x");
    std::unique_ptr<LookGroup> group(LookGroup::fromPath(root.path(), "Output/Cinematic", "p"));
    EXPECT_EQ(group->name("en"), "Cinematic");
    QStringList names;
    for (const Look* l : group->looks()) {
        names.append(l->name("en"));
        EXPECT_EQ(l->group(), group.get());
    }
    // Sorted so that the check does not depend on the order in which the folder is listed.
    names.sort();
    EXPECT_EQ(names, QStringList({"a", "d"}));
    std::unique_ptr<LookGroup> unnamed(LookGroup::fromPath(root.path(), "Cinematic", "p"));
    EXPECT_EQ(unnamed->name("en"), QString());
}

TEST(LookGroup, RemovesOnlyItsOwnLooks)
{
    LookGroup mine("Mine");
    LookGroup theirs("Theirs");
    Look* kept = Look::fromPath("/r", "Output/Mine", "k.cube", "p");
    Look* gone = Look::fromPath("/r", "Output/Mine", "g.cube", "p");
    Look* foreign = Look::fromPath("/r", "Output/Theirs", "f.cube", "p");
    mine.appendLook(kept);
    mine.appendLook(gone);
    theirs.appendLook(foreign);
    QStandardItemModel model;
    // Row 0 holds the second look of the group, so removeLook cannot get by with the row number;
    // it has to read the pointer stored in the item.
    for (Look* l : {gone, foreign}) {
        auto* item = new QStandardItem(l->name("en"));
        item->setData(QVariant::fromValue(l), Qt::UserRole + 1);
        model.appendRow(item);
    }
    QSignalSpy removed(&mine, &LookGroup::lookRemoved);
    mine.removeLook(model.index(1, 0)); // another group's look
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(mine.looks().size(), 2);
    // An invalid index is ignored without a signal.
    mine.removeLook(QModelIndex());
    EXPECT_EQ(removed.count(), 0);
    mine.removeLook(model.index(0, 0));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(mine.looks(), QList<Look*>({kept}));
    EXPECT_EQ(mine.look("k", "en"), kept);
    // Lookup by name is case-sensitive.
    EXPECT_EQ(mine.look("K", "en"), nullptr);
}

// The look carries two names, "warm" from its file and "Warm" for German, and both must survive.
// An order that was never set comes back as -1, and the group read back is the parent of its
// looks.
TEST(LookGroup, DescriptionRoundTrip)
{
    LookGroup group("Film");
    Look* look = Look::fromPath("/r", "Output/Film", "warm.cube", "p");
    look->setName("Warm", "de");
    group.appendLook(look);
    QString xml;
    {
        QXmlStreamWriter writer(&xml);
        group.toXml(writer);
    }
    EXPECT_TRUE(xml.startsWith("<group><names><name lang=\"user\">Film</name></names><look>"));
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    std::unique_ptr<LookGroup> read(LookGroup::fromXml(reader, QString(), "Output/Film", "p"));
    ASSERT_EQ(read->looks().size(), 1);
    EXPECT_EQ(read->name("en"), "Film");
    EXPECT_EQ(read->looks().first()->names(), look->names());
    EXPECT_EQ(read->looks().first()->fileName(), "warm.cube");
    EXPECT_EQ(read->looks().first()->order(), -1);
    EXPECT_EQ(read->looks().first()->group(), read.get());
}

} // namespace
