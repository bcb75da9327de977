// The job manifest grammar and its requirement checks.

#include "channels/JobManifestParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

namespace {

// Runs one manifest given as text and returns the configuration even when parse() fails, so a test
// can check fields and errors together. The path serves only as a name here, because
// setFileContent supplies the text. `ok` is written without a check and must point to a bool;
// `errors` may be null.
JobConfiguration parse(const QString& text, JobManifestParser::Requirements requirements, bool* ok, QStringList* errors = nullptr)
{
    JobManifestParser parser(QStringLiteral("/nowhere/manifest.txt"), requirements);
    parser.setFileContent(text);
    *ok = parser.parse();
    // The list is replaced, not appended to, so a test can pass the same QStringList to several
    // calls in a row and see the messages of the latest one alone.
    if (errors)
        *errors = parser.errors;
    return parser.configuration;
}

// An empty file at `path`, its folders made first.
bool touchFile(const QString& path)
{
    // Opening a file for writing creates the file but not its folders. The result of mkpath is not
    // needed: if a folder could not be made, the open below fails and returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // WriteOnly creates the file or cuts an existing one to zero bytes; the QFile closes itself
    // when the function returns.
    return f.open(QIODevice::WriteOnly);
}

// One row of the header table: a manifest text, the result parse() must give, and one field with
// its expected value written as text.
struct HeaderCase {
    const char* text;
    bool ok;
    // A key that fieldOf() knows, or "error", in which case `value` holds the messages joined by
    // "|". An unknown key reads back as "?", so a misspelt row fails instead of passing unnoticed.
    const char* field;
    const char* value;
};

class ManifestHeaders : public ::testing::TestWithParam<HeaderCase> {};

// Turns strings, numbers and flags into text so that a single table can check them all. The modes
// come out as numbers, so renumbering them changes what the rows must expect.
QString fieldOf(const JobConfiguration& c, const QString& field)
{
    if (field == "channel") return c.channelName;
    if (field == "outputMode") return QString::number(c.outputMode);
    if (field == "outputFolder") return c.outputFolder;
    if (field == "originalsMode") return QString::number(c.originalsMode);
    if (field == "originalsFolder") return c.originalsFolder;
    if (field == "subfolders") return c.includeSubfolders ? "yes" : "no";
    if (field == "scene") return c.sceneDetection ? "yes" : "no";
    if (field == "presetName") return c.presetName;
    if (field == "finish") return c.finishFile;
    if (field == "limit") return QString::number(c.duplicateTimeLimit);
    if (field == "error") return QString();
    return QStringLiteral("?");
}

TEST_P(ManifestHeaders, KeysSetTheirFields)
{
    const HeaderCase c = GetParam();
    bool ok = false;
    QStringList errors;
    // No requirements are set, so a lone header line without files or channel name can still
    // succeed and each row tests the grammar alone.
    const JobConfiguration config = parse(QString::fromUtf8(c.text), {}, &ok, &errors);
    EXPECT_EQ(ok, c.ok) << c.text << " " << errors.join('|').toStdString();
    // QLatin1String compares the characters; comparing the two char pointers directly would
    // compare addresses.
    if (QLatin1String(c.field) == QLatin1String("error"))
        EXPECT_EQ(errors.join('|'), QString::fromUtf8(c.value));
    else
        EXPECT_EQ(fieldOf(config, QString::fromLatin1(c.field)), QString::fromUtf8(c.value)) << c.text;
}

// The rows fix the fine points of the grammar. Key names ignore case, but a space before the colon
// keeps the key from matching, and the line is then passed over without an error. Only the first
// colon separates, so "/out/a:b/c" stays whole. For include_subfolders "Yes" counts and "true"
// does not. A time limit that is no number gives 0 and no error. In original_files the "~" is kept
// as written.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ManifestHeaders,
    ::testing::Values(HeaderCase{"Channel_Name:Studio", true, "channel", "Studio"},
                      HeaderCase{"channel_name :Studio", true, "channel", ""},
                      HeaderCase{"output_files:/out/a:b/c", true, "outputFolder", "/out/a:b/c"},
                      HeaderCase{"output_files:", false, "error", "Empty output folder."},
                      HeaderCase{"output_files:overwrite originals", true, "outputMode", "2"},
                      HeaderCase{"original_files:", true, "originalsMode", "3"},
                      HeaderCase{"original_files:DELETE", true, "originalsMode", "2"},
                      HeaderCase{"original_files:~/kept", true, "originalsFolder", "~/kept"},
                      HeaderCase{"include_subfolders:Yes", true, "subfolders", "yes"},
                      HeaderCase{"include_subfolders:true", true, "subfolders", "no"},
                      HeaderCase{"preset_name:SCENE", true, "scene", "yes"},
                      HeaderCase{"preset_name:SCENE", true, "presetName", "SCENE"},
                      HeaderCase{"manifest_duplicate_time_limit:45", true, "limit", "45"},
                      HeaderCase{"manifest_duplicate_time_limit:soon", true, "limit", "0"},
                      HeaderCase{"# channel_name:Hidden\n  \n", true, "channel", ""},
                      HeaderCase{"manifest_format_version:3", false, "error", "Wrong version: 3 expected: 1,2"},
                      HeaderCase{"manifest_format_version:2\nchannel_name:A", true, "channel", "A"}));

TEST(Manifest, HomeIsExpandedInImagesAndTriggerFile)
{
    bool ok = false;
    // No end marker follows the image: the end of the text closes the list as well.
    const JobConfiguration c =
        parse(QStringLiteral("job_complete_triggerfile:~/done.txt\njob_images:\n~/a.jpg\n"), {}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.finishFile, QDir::homePath() + QStringLiteral("/done.txt"));
    // The picture need not exist. Without RequireExistingPaths a listed image path is kept by its
    // name.
    EXPECT_EQ(c.files, QStringList{QDir::homePath() + QStringLiteral("/a.jpg")});
}

TEST(Manifest, TheImageListEndsAtEndOfJob)
{
    bool ok = false;
    QStringList errors;
    // Everything after the marker must go unread: the version line would otherwise give a "Wrong
    // version" error, and /x/c.jpg would become a third file. The comment line inside the list is
    // passed over too.
    const JobConfiguration c = parse(QStringLiteral("job_images:\n/x/a.jpg\n# comment\n/x/b.png\n:end_of_job\n"
                                                    "manifest_format_version:9\n/x/c.jpg\n"),
                                     {}, &ok, &errors);
    EXPECT_TRUE(ok) << errors.join('|').toStdString();
    EXPECT_EQ(c.files, (QStringList{"/x/a.jpg", "/x/b.png"}));
}

TEST(Manifest, RequirementsAddTheirErrors)
{
    bool ok = true;
    QStringList errors;
    // The only entry is a .txt file, which is set aside as skipped, so RequireFiles finds an empty
    // list. RequirePreset accounts for two of the four messages, one for the group and one for the
    // name.
    parse(QStringLiteral("job_images:\n/x/a.txt\n"),
          JobManifestParser::Requirement::RequireFiles | JobManifestParser::Requirement::RequireChannelName
              | JobManifestParser::Requirement::RequirePreset,
          &ok, &errors);
    EXPECT_FALSE(ok);
    // Comparing lists also fixes the order of the messages: preset, then files, then channel name.
    EXPECT_EQ(errors, (QStringList{"No preset group name.", "No preset name.", "Empty file list.", "Empty channel name."}));

    // A .jpg name passes as an image, so the missing file is the only thing left to report.
    parse(QStringLiteral("job_images:\n/missing/a.jpg\n"), JobManifestParser::Requirement::RequireExistingPaths, &ok, &errors);
    EXPECT_EQ(errors, QStringList{"File list contains non-existing path: /missing/a.jpg"});
    // With this requirement an unsupported suffix becomes an error naming the suffix; without it
    // the same entry is only skipped and the manifest still parses.
    parse(QStringLiteral("job_images:\n/x/a.txt\n"), JobManifestParser::Requirement::RequireSupportedFormats, &ok, &errors);
    EXPECT_EQ(errors, QStringList{"File list contains file in unsupported format: txt"});
}

TEST(Manifest, ListedPathsOfNoSupportedImageAreKeptAsSkipped)
{
    bool ok = false;
    QStringList errors;
    // /x/a.jpg is accepted without having to exist, so the choice follows the name and not the
    // content. The skipped entries keep the order of the manifest.
    const JobConfiguration c =
        parse(QStringLiteral("job_images:\n/etc/passwd\n/x/a.jpg\n/dev/zero\n/x/notes.txt\n:end_of_job\n"), {}, &ok, &errors);
    EXPECT_TRUE(ok) << errors.join('|').toStdString();
    EXPECT_EQ(c.files, QStringList{"/x/a.jpg"});
    EXPECT_EQ(c.skippedFiles, (QStringList{"/etc/passwd", "/dev/zero", "/x/notes.txt"}));
}

TEST(Manifest, APathBeginningWithAColonIsRefused)
{
    // Qt would list its embedded resources for these.
    for (const QString& path : {QStringLiteral(":"), QStringLiteral(":/"), QStringLiteral(":/qt-project.org")}) {
        // Each path is parsed in a manifest of its own, starting from true, so the refusal of one
        // cannot stand in for another. The ":end_of_job" marker also begins with a colon but is
        // recognised before this rule applies.
        bool ok = true;
        QStringList errors;
        const JobConfiguration c = parse(QStringLiteral("job_images:\n") + path + QStringLiteral("\n"), {}, &ok, &errors);
        EXPECT_FALSE(ok) << path.toStdString();
        EXPECT_EQ(errors, QStringList{"File list contains a path beginning with a colon: " + path});
        EXPECT_TRUE(c.files.isEmpty()) << c.files.join('|').toStdString();
    }
}

TEST(Manifest, AFolderGivesItsFilesAndThoseOfItsImmediateSubfolders)
{
    QTemporaryDir dir;
    // Of this tree only a.jpg and sub/b.png qualify: notes.txt is no image, .hidden.jpg and
    // .secret are hidden, and sub/deeper lies two levels down.
    auto touch = [&](const QString& rel) { touchFile(dir.path() + "/" + rel); };
    touch("a.jpg");
    touch("notes.txt");
    touch(".hidden.jpg");
    touch("sub/b.png");
    touch("sub/deeper/c.jpg");
    touch(".secret/d.jpg");
    bool ok = false;
    // The folder is the last line and has no newline after it; it must be read all the same.
    JobConfiguration c = parse(QStringLiteral("include_subfolders:yes\njob_images:\n") + dir.path(), {}, &ok);
    // Sorted because this test does not fix the order in which a folder is listed.
    c.files.sort();
    EXPECT_EQ(c.files, (QStringList{dir.path() + "/a.jpg", dir.path() + "/sub/b.png"}));
    c = parse(QStringLiteral("include_subfolders:no\njob_images:\n") + dir.path(), {}, &ok);
    EXPECT_EQ(c.files, QStringList{dir.path() + "/a.jpg"});
}

// A remote manifest naming one folder line after line made the server read it and its subfolders
// for every line. Each folder is read once, under whichever spelling comes first.
TEST(Manifest, AFolderNamedAgainIsReadOnce)
{
    QTemporaryDir dir;
    auto touch = [&](const QString& rel) { touchFile(dir.path() + "/" + rel); };
    touch("a.jpg");
    touch("sub/b.png");
    touch("sub/deeper/c.jpg");
    const QString d = dir.path();
    struct Case {
        QString listed;
        QStringList files;
    };
    // Expected files stand in the order of the listing. In the second row the first line takes
    // a.jpg and sub/b.png, the second line adds only sub/deeper/c.jpg, and the third adds nothing.
    // In the last row a.jpg appears twice, since only folders are held to one reading, not single
    // files.
    const Case cases[] = {
        // The same folder under five spellings.
        {d + "\n" + d + "/\n" + d + "/./\n" + d + "/sub/..\n" + d, {d + "/a.jpg", d + "/sub/b.png"}},
        // A subfolder read with its parent gives its own files once; its subfolders are new.
        {d + "\n" + d + "/sub\n" + d + "/sub", {d + "/a.jpg", d + "/sub/b.png", d + "/sub/deeper/c.jpg"}},
        // A file named beside its folder is the manifest's own line and stays.
        {d + "\n" + d + "/a.jpg", {d + "/a.jpg", d + "/sub/b.png", d + "/a.jpg"}},
    };
    for (const Case& test : cases) {
        bool ok = false;
        const JobConfiguration c = parse(QStringLiteral("include_subfolders:yes\njob_images:\n") + test.listed, {}, &ok);
        EXPECT_TRUE(ok) << test.listed.toStdString();
        EXPECT_EQ(c.files, test.files) << test.listed.toStdString();
    }
}

// An in-place job writes over what it lists: a link inside a listed folder must not carry the
// listing to files outside every folder the manifest names.
TEST(Manifest, LinkedFoldersAndFilesInsideAListedFolderAreNotFollowed)
{
    QTemporaryDir dir;
    auto touch = [&](const QString& rel) { touchFile(dir.path() + "/" + rel); };
    touch("listed/a.jpg");
    touch("listed/sub/b.jpg");
    touch("elsewhere/secret.jpg");
    touch("elsewhere/deep/other.jpg");
    // QFile::link takes the existing target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere/deep", dir.path() + "/listed/linked"));
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere/secret.jpg", dir.path() + "/listed/secret.jpg"));
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere/secret.jpg", dir.path() + "/listed/sub/secret2.jpg"));
    const QString listed = dir.path() + "/listed";
    bool ok = false;
    JobConfiguration c = parse(QStringLiteral("include_subfolders:yes\njob_images:\n") + listed, {}, &ok);
    c.files.sort();
    EXPECT_TRUE(ok);
    // Followed links would have added listed/linked/other.jpg, listed/secret.jpg and
    // listed/sub/secret2.jpg here.
    EXPECT_EQ(c.files, (QStringList{listed + "/a.jpg", listed + "/sub/b.jpg"}));
    // A link the manifest names itself is the manifest's choice, and so is a linked folder it lists.
    c = parse(QStringLiteral("job_images:\n") + listed + "/secret.jpg\n" + listed + "/linked", {}, &ok);
    // The entries keep the spelling of the link the manifest used; they are not resolved to the
    // paths under elsewhere/.
    EXPECT_EQ(c.files, (QStringList{listed + "/secret.jpg", listed + "/linked/other.jpg"}));
}

// What a folder listing leaves out is named: links it does not take and folders it does not
// enter. The tree, relative to the test folder:
//   listed/ top.jpg notes.txt link.jpg->photo.jpg link.txt->notes.txt .hidden.jpg->photo.jpg
//           broken.jpg->missing.jpg linkdir->elsewhere/deep
//   listed/day1/ one.jpg sublink.jpg->photo2.jpg .cache/x.jpg cam1/two.jpg cam1/cam1b/three.jpg empty/
//   listed/.secret/ d.jpg deep/e.jpg
//   elsewhere/ photo.jpg photo2.jpg notes.txt deep/other.jpg
struct LeftOutCase {
    // One listing of the tree above, with what must be taken and what must be named as left out.
    // The expected lists are written sorted, relative to the test folder and separated by "|"; an
    // empty string stands for an empty list.
    const char* name;
    bool subfolders;
    const char* listed;   // "|"-separated, relative to the test folder
    const char* files;    // expected, sorted
    const char* links;
    const char* deep;
};

class ManifestLeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(ManifestLeftOut, LinksAndDeepFoldersAreNamedUnlessTakenAnyway)
{
    const LeftOutCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path() + "/";
    // An ASSERT inside a lambda leaves only the lambda. A failure here marks the test as failed,
    // but the test itself goes on.
    auto touch = [&](const QString& rel) { ASSERT_TRUE(touchFile(root + rel)) << rel.toStdString(); };
    auto link = [&](const QString& target, const QString& rel) { ASSERT_TRUE(QFile::link(root + target, root + rel)) << rel.toStdString(); };
    for (const char* rel : {"listed/top.jpg", "listed/notes.txt", "listed/day1/one.jpg", "listed/day1/.cache/x.jpg",
                            "listed/day1/cam1/two.jpg", "listed/day1/cam1/cam1b/three.jpg", "listed/.secret/d.jpg",
                            "listed/.secret/deep/e.jpg", "elsewhere/photo.jpg", "elsewhere/photo2.jpg", "elsewhere/notes.txt",
                            "elsewhere/deep/other.jpg"})
        touch(QString::fromLatin1(rel));
    // No file creates this folder, so it is made by hand. It is expected among the deep folders
    // although nothing is in it.
    ASSERT_TRUE(QDir().mkpath(root + "listed/day1/empty"));
    link("elsewhere/photo.jpg", "listed/link.jpg");
    link("elsewhere/notes.txt", "listed/link.txt");
    link("elsewhere/photo.jpg", "listed/.hidden.jpg");
    // Nothing exists at this target. The broken link must neither be taken nor named.
    link("elsewhere/missing.jpg", "listed/broken.jpg");
    link("elsewhere/deep", "listed/linkdir");
    link("elsewhere/photo2.jpg", "listed/day1/sublink.jpg");

    // SkipEmptyParts turns "" into an empty list; otherwise it would give one entry, the test
    // folder itself.
    auto paths = [&](const char* list) {
        QStringList result;
        for (const QString& rel : QString::fromLatin1(list).split('|', Qt::SkipEmptyParts))
            result << root + rel;
        return result;
    };
    QString text = QStringLiteral("include_subfolders:") + (c.subfolders ? "yes" : "no") + "\njob_images:\n";
    for (const QString& path : paths(c.listed))
        text += path + "\n";
    bool ok = false;
    QStringList errors;
    JobConfiguration config = parse(text, {}, &ok, &errors);
    ASSERT_TRUE(ok) << errors.join('|').toStdString();
    config.files.sort();
    config.skippedLinks.sort();
    config.skippedDeepFolders.sort();
    EXPECT_EQ(config.files, paths(c.files)) << c.name;
    EXPECT_EQ(config.skippedLinks, paths(c.links)) << c.name;
    EXPECT_EQ(config.skippedDeepFolders, paths(c.deep)) << c.name;
    // The notes.txt inside the listed folder is not reported: skippedFiles holds entries the
    // manifest wrote itself, not what a folder listing came across.
    EXPECT_TRUE(config.skippedFiles.isEmpty()) << config.skippedFiles.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Listing, ManifestLeftOut,
    ::testing::Values(
        LeftOutCase{"with subfolders", true, "listed", "listed/day1/one.jpg|listed/top.jpg",
                    "listed/day1/sublink.jpg|listed/link.jpg|listed/linkdir", "listed/day1/cam1|listed/day1/empty"},
        LeftOutCase{"without subfolders", false, "listed", "listed/top.jpg", "listed/link.jpg", ""},
        LeftOutCase{"listed twice, read and named once", true, "listed|listed", "listed/day1/one.jpg|listed/top.jpg",
                    "listed/day1/sublink.jpg|listed/link.jpg|listed/linkdir", "listed/day1/cam1|listed/day1/empty"},
        LeftOutCase{"a deep folder listed too", true, "listed|listed/day1/cam1",
                    "listed/day1/cam1/cam1b/three.jpg|listed/day1/cam1/two.jpg|listed/day1/one.jpg|listed/top.jpg",
                    "listed/day1/sublink.jpg|listed/link.jpg|listed/linkdir", "listed/day1/empty"},
        LeftOutCase{"links and the linked folder listed too", true, "listed|listed/link.jpg|elsewhere/deep|elsewhere/photo2.jpg",
                    "elsewhere/deep/other.jpg|elsewhere/photo2.jpg|listed/day1/one.jpg|listed/link.jpg|listed/top.jpg", "",
                    "listed/day1/cam1|listed/day1/empty"}));

TEST(Manifest, AMissingFileThatCannotBeOpenedFails)
{
    // Without setFileContent the parser has to open the path itself, which fails because there is
    // no such file.
    JobManifestParser parser(QStringLiteral("/nowhere/manifest.txt"));
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(parser.errors, QStringList{"Cannot open job manifest: /nowhere/manifest.txt"});
}

// A manifest file is read twice, by the command line's check where it is called and by the server
// where it runs: its relative entries and trigger file name the files beside the manifest for both,
// never a file of the same name in either program's working folder.
TEST(ManifestFiles, RelativeEntriesOfAManifestFileAreTakenFromItsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString jobFolder = dir.path() + QStringLiteral("/job");
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    // Both folders hold shots/pic.jpg, so a parser using the working folder would find a file as
    // well; only the resulting path shows which base was used.
    for (const QString& folder : {jobFolder + QStringLiteral("/shots"), elsewhere + QStringLiteral("/shots")}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile pic(folder + QStringLiteral("/pic.jpg"));
        ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
    }
    QFile manifest(jobFolder + QStringLiteral("/job.txt"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write("channel_name: T\njob_complete_triggerfile: done.txt\njob_images:\nshots/pic.jpg\nshots\n"
                   "/absolute/kept.jpg\n:end_of_job\n");
    // Closing writes out the buffered text, which the parser then reads through its own file
    // handle.
    manifest.close();

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    JobManifestParser parser(manifest.fileName(), {});
    const bool ok = parser.parse();
    // The working folder belongs to the whole process. It is put back before the first check that
    // could leave the test, or later tests would run in a folder that is deleted.
    QDir::setCurrent(before);
    ASSERT_TRUE(ok) << parser.errors.join('|').toStdString();
    // pic.jpg comes twice, once from its own line and once from the line naming its folder. The
    // absolute path is left alone.
    EXPECT_EQ(parser.configuration.files,
              (QStringList{jobFolder + "/shots/pic.jpg", jobFolder + "/shots/pic.jpg", QStringLiteral("/absolute/kept.jpg")}));
    EXPECT_EQ(parser.configuration.finishFile, jobFolder + QStringLiteral("/done.txt"));

    // Sent as text, a manifest has no folder of its own: its entries stay as written.
    bool textOk = false;
    // The helper does give the parser a path, /nowhere/manifest.txt, yet the entries must not be
    // joined to /nowhere.
    const JobConfiguration text = parse(QStringLiteral("job_complete_triggerfile: done.txt\njob_images:\nshots/pic.jpg\n"), {}, &textOk);
    EXPECT_TRUE(textOk);
    EXPECT_EQ(text.files, QStringList{QStringLiteral("shots/pic.jpg")});
    EXPECT_EQ(text.finishFile, QStringLiteral("done.txt"));
}

}  // namespace
