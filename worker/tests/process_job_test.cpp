// Jobs over the socket of the real tonewright: the messages of every ending that needs no
// correction platform, and the PDF unpack and repack.

#include "WorkerProcess.h"
#include "WorkerFixtures.h"

#include "TestImages.h"
#include "pdf_fixtures.h"

#include "fileutils/FileUtils.h"
#include "fileutils/HandedOutInput.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

#include <sys/stat.h>

namespace {

using Codes = std::vector<std::string>;
using namespace workerfixtures;

QByteArray sha(const QString& file)
{
    return QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256);
}

QStringList unpackedImagesIn(const QString& folder)
{
    return QDir(folder).entryList({"LmV-DUV*"}, QDir::Files);
}

// Unpack and repack are two separate jobs on the same input PDF: the first returns file paths, and
// the second gets them back as pack files. A test makes the PDF before it sends a job, since SetUp
// creates only the folder.
class WorkerPdfTest : public WorkerProcessTest
{
protected:
    // A PDF with three JPEG images of the shared photographs and one Flate image.
    void SetUp() override
    {
        WorkerProcessTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(path("in")));
    }

    // The size check shows that the returned object numbers cover the three JPEGs and not the
    // Flate image. An ASSERT here leaves only this method, so callers have to look at
    // HasFatalFailure.
    void makeThreeImagePdf()
    {
        PdfLayout layout;
        layout.jpegs = {photo("coffee.jpg"), photo("chelsea.jpg"), photo("astronaut.jpg")};
        layout.addFlateImage = true;
        m_objects = makePdf(m_pdf.toStdString(), layout);
        ASSERT_EQ(m_objects.size(), 3u);
        m_pdfHash = sha(m_pdf);
    }

    // Starts a worker and has it unpack the three-image PDF; the unpacked files.
    QStringList startAndUnpack()
    {
        makeThreeImagePdf();
        startLinked();
        // After a failed assertion the empty list goes back, and the caller's check for three
        // files then ends the test.
        return HasFatalFailure() ? QStringList() : unpack();
    }

    QStringList unpack()
    {
        const size_t from = runJob(job(m_pdf, path("out/doc.pdf")));
        // A code is a letter for the kind of message, W for the worker's status and J for the
        // job's, followed by the status number. Counting from the value runJob returned leaves out
        // the messages of earlier jobs on the link.
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J8", "W0"}));
        const JobStatusMessage* status = server().lastJobStatus();
        return status ? status->unpackedImages() : QStringList();
    }

    // The final job status of a repack with these pack files, after its PdfRepackStarted.
    const JobStatusMessage* repack(const QStringList& packFiles, const QString& output, JobStatusMessage::Status expected)
    {
        // The pack files are what turns a job on the same PDF from an unpack into a repack. The
        // fourth code is built from the expected status, so success and failure share one
        // sequence.
        JobAssignmentMessage j = job(m_pdf, output);
        j.setPackFiles(packFiles);
        const size_t from = runJob(j);
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J9", "J" + std::to_string(int(expected)), "W0"}));
        return server().lastJobStatus();
    }

    QString m_pdf = path("in/doc.pdf");
    // Object numbers of the JPEGs in layout order. The tests use one index for this list and the
    // unpacked files: m_objects[1] and unpacked[1] both belong to chelsea.jpg.
    std::vector<int> m_objects;
    QByteArray m_pdfHash;
};

} // namespace

TEST_F(WorkerProcessTest, AMissingInputFailsWithErr1321AfterThreeLooks)
{
    startLinked();
    const QString input = path("in/missing.jpg");
    const size_t from = runJob(job(input, path("out/x.jpg")));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    EXPECT_EQ(server().lastJobStatus()->errorString(),
              QStringLiteral("Input file not found or cannot create output directory for '%1' - Err1321").arg(input));
    // The handles, gdi and user figures must be -1 here, while the one after the slash of fds may
    // be a number or -1. The path is escaped because its dots would otherwise match any character.
    const QRegularExpression resourceLine(
        "TWK resources: phys_free=\\d+MB/\\d+MB footprint=\\d+MB handles=-1 gdi=-1 user=-1 fds=\\d+/(\\d+|-1) input="
        + QRegularExpression::escape(input));
    EXPECT_TRUE(resourceLine.match(stderrText()).hasMatch()) << stderrText().toStdString();
}

TEST_F(WorkerProcessTest, AnOutputFolderThatCannotBeMadeFailsWithErr1321)
{
    startLinked();
    const QString input = path("coffee.jpg");
    ASSERT_TRUE(writeFile(input, bytes(photo("coffee.jpg").bytes)));
    // A regular file stands where a folder is needed, so afile/out cannot be made, even by root.
    // The input exists, which leaves the output as the cause.
    ASSERT_TRUE(writeFile(path("afile"), "x"));
    const size_t from = runJob(job(input, path("afile/out/x.jpg")));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    EXPECT_TRUE(server().lastJobStatus()->errorString().endsWith("Err1321"));
}

TEST_F(WorkerProcessTest, CmykAndGreyJpegsAreSkippedWhateverTheirNameAndLeftAsTheyAre)
{
    startLinked();
    // The first entry holds JPEG data under a .png name, so the skip has to come from the content
    // and not from the extension.
    const struct {
        const char* name;
        QByteArray data;
    } inputs[] = {{"cmyk.png", bytes(testimages::cmykJpeg(64, 48))}, {"grey.jpg", bytes(testimages::grayJpeg(64, 48))}};
    for (const auto& in : inputs) {
        const QString input = path(QStringLiteral("in/%1").arg(in.name));
        ASSERT_TRUE(writeFile(input, in.data));
        const size_t from = runJob(job(input, path("out/") + in.name));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J7", "W0"})) << in.name;
        EXPECT_TRUE(server().lastJobStatus()->errorString().isEmpty());
        EXPECT_EQ(server().lastJobStatus()->logMessage(),
                  QStringLiteral("Skipping non-RGB image, keeping original: '%1'").arg(input));
        EXPECT_EQ(readFile(input), in.data);
        EXPECT_FALSE(QFileInfo::exists(path("out/") + in.name));
    }
    EXPECT_TRUE(stderrText().contains("Skipping non-RGB image, keeping original:"));
}

TEST_F(WorkerProcessTest, AnInputThatArrivesWhileTheWorkerLooksIsFound)
{
    startLinked();
    const QString input = path("late.jpg");
    const QByteArray cmyk = bytes(testimages::cmykJpeg(64, 48));
    // The timer fires from the event loop while runJob waits, and the variables its lambda refers
    // to outlive that wait. A CMYK image ends in J7 without any correction, whereas a worker that
    // gave up too soon would send J4.
    QTimer::singleShot(1000, [&]() { writeFile(input, cmyk); });
    const size_t from = runJob(job(input, path("out/late.jpg")));
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J7", "W0"}));
}

TEST_F(WorkerPdfTest, UnpacksThreeJpegsAndPacksTheCorrectedOnesBack)
{
    const QStringList unpacked = startAndUnpack();
    ASSERT_EQ(unpacked.size(), 3);
    const std::map<int, PdfObjectDump> original = dumpPdf(m_pdf.toStdString());
    for (int i = 0; i < 3; ++i) {
        // The number ties the file to its image. For object 5 the name starts with LmV-DUV-5-, and
        // the closing dash keeps it apart from object 50.
        EXPECT_TRUE(QFileInfo(unpacked[i]).fileName().startsWith(QStringLiteral("LmV-DUV-%1-").arg(m_objects[i])))
            << unpacked[i].toStdString();
        EXPECT_EQ(QFileInfo(unpacked[i]).absolutePath(), QDir(tmp()).absolutePath());
        EXPECT_EQ(readFile(unpacked[i]), bytes(original.at(m_objects[i]).stream));
    }

    // The helper channel corrects each image as a job of its own and moves the result over the
    // unpacked file.
    std::vector<QByteArray> corrected;
    for (int i = 0; i < 3; ++i) {
        const QString jobOutput = path(QStringLiteral("helper/%1.jpg").arg(i));
        const size_t from = runJob(job(unpacked[i], jobOutput));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J3", "W0"})) << i;
        corrected.push_back(readFile(jobOutput));
        ASSERT_FALSE(corrected.back().isEmpty());
        // The correction must change the bytes; otherwise the comparison after the repack would
        // also hold if no image had been replaced.
        EXPECT_NE(corrected.back(), readFile(unpacked[i]));
        // The result takes over the unpacked name, because the repack finds the image by the
        // object number in it.
        ASSERT_TRUE(FileUtils::forcedMoveFile(jobOutput, unpacked[i]));
    }

    const QString output = path("out/doc.pdf");
    const JobStatusMessage* done = repack(unpacked, output, JobStatusMessage::Status::Succeeded);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->pdfSkippedImageCount(), 0);
    const std::map<int, PdfObjectDump> repacked = dumpPdf(output.toStdString());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bytes(repacked.at(m_objects[i]).stream), corrected[i]);
    }
    // The repack writes to the output path and leaves the source PDF as it was. Its pack files are
    // gone after success.
    EXPECT_EQ(sha(m_pdf), m_pdfHash);
    EXPECT_TRUE(unpackedImagesIn(tmp()).isEmpty());
}

TEST_F(WorkerPdfTest, ARepackWhoseOutputCannotBeWrittenFailsAndKeepsThePackFiles)
{
    const QStringList unpacked = startAndUnpack();
    ASSERT_EQ(unpacked.size(), 3);
    // A folder where the output file should go: the rename over it fails, even for root.
    const QString output = path("out/taken.pdf");
    ASSERT_TRUE(QDir().mkpath(output + "/inside"));
    const JobStatusMessage* done = repack(unpacked, output, JobStatusMessage::Status::Failed);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->errorString(), QStringLiteral("Failed to save repacked PDF to '%1' - Err1329").arg(output));
    // Pack files may go only once the output is in place. Had the failed attempt deleted them, the
    // second repack below would have nothing to insert.
    for (const QString& file : unpacked)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_EQ(sha(m_pdf), m_pdfHash);

    // The server's retry still finds them.
    const JobStatusMessage* retried = repack(unpacked, path("out/retry.pdf"), JobStatusMessage::Status::Succeeded);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->pdfSkippedImageCount(), 0);
    EXPECT_TRUE(unpackedImagesIn(tmp()).isEmpty());
}

TEST_F(WorkerPdfTest, PackFilesThatCannotStandInForTheirImageAreSkipped)
{
    const QStringList unpacked = startAndUnpack();
    ASSERT_EQ(unpacked.size(), 3);
    // First: a good replacement. Second: text, not an image. Third: a CMYK JPEG for an RGB image.
    const QByteArray good = bytes(reencoded(photo("coffee.jpg"), 1, 2, 70).bytes);
    ASSERT_TRUE(writeFile(unpacked[0], good));
    ASSERT_TRUE(writeFile(unpacked[1], "not an image"));
    ASSERT_TRUE(writeFile(unpacked[2], bytes(testimages::cmykJpeg(64, 48))));

    const QString output = path("out/doc.pdf");
    const JobStatusMessage* done = repack(unpacked, output, JobStatusMessage::Status::Succeeded);
    ASSERT_TRUE(done);
    // Three files are listed and one is usable, so the count is 2. One usable file is enough for
    // the job to succeed, and the other two images keep their original streams.
    EXPECT_EQ(done->pdfSkippedImageCount(), 2);
    const std::map<int, PdfObjectDump> original = dumpPdf(m_pdf.toStdString());
    const std::map<int, PdfObjectDump> repacked = dumpPdf(output.toStdString());
    EXPECT_EQ(bytes(repacked.at(m_objects[0]).stream), good);
    EXPECT_EQ(repacked.at(m_objects[1]).stream, original.at(m_objects[1]).stream);
    EXPECT_EQ(repacked.at(m_objects[2]).stream, original.at(m_objects[2]).stream);
}

TEST_F(WorkerPdfTest, AnImageWithoutAPackFileKeepsItsDataAndIsNotCounted)
{
    const QStringList unpacked = startAndUnpack();
    ASSERT_EQ(unpacked.size(), 3);
    const QByteArray good = bytes(reencoded(photo("astronaut.jpg"), 1, 2, 70).bytes);
    ASSERT_TRUE(writeFile(unpacked[2], good));
    // The second image's file is gone; the first image's file is not listed at all.
    ASSERT_TRUE(QFile::remove(unpacked[1]));
    const QString output = path("out/doc.pdf");
    // mid(1) drops the first entry, so two files are listed: unpacked[1], which is gone, and
    // unpacked[2], which is good. The missing one counts as skipped, hence 1; the first image has
    // no entry and adds nothing.
    const JobStatusMessage* done = repack(unpacked.mid(1), output, JobStatusMessage::Status::Succeeded);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->pdfSkippedImageCount(), 1);
    const std::map<int, PdfObjectDump> original = dumpPdf(m_pdf.toStdString());
    const std::map<int, PdfObjectDump> repacked = dumpPdf(output.toStdString());
    EXPECT_EQ(repacked.at(m_objects[0]).stream, original.at(m_objects[0]).stream);
    EXPECT_EQ(repacked.at(m_objects[1]).stream, original.at(m_objects[1]).stream);
    EXPECT_EQ(bytes(repacked.at(m_objects[2]).stream), good);
    // Listed and unlisted alike, the server's files are not the repack's to keep.
    EXPECT_FALSE(QFileInfo::exists(unpacked[2]));
    // The repack removes the files it was given and does not sweep the folder, so the unlisted one
    // stays.
    EXPECT_TRUE(QFileInfo::exists(unpacked[0]));
}

TEST_F(WorkerPdfTest, ARepackThatCanUseNoneOfItsFilesFailsNamingThem)
{
    makeThreeImagePdf();
    startLinked();
    // Files of objects whose numbers begin with an image's number (50 for image 5): the key
    // "/LmV-DUV-5-" ends with its "-", so they are not taken for that image.
    QStringList packFiles;
    for (int object : m_objects) {
        packFiles << path(QStringLiteral("LmV-DUV-%1-abcdef.jpg").arg(QString::number(object) + "0"));
        ASSERT_TRUE(writeFile(packFiles.back(), bytes(reencoded(photo("coffee.jpg"), 1, 2, 70).bytes)));
    }
    packFiles << path("LmV-DUV-gone-abcdef.jpg");
    const QString output = path("out/doc.pdf");
    // When no image can be replaced the repack fails, instead of saving an unchanged copy and
    // calling it a success. The files hold good JPEGs or are missing, and the error has to name
    // both sorts.
    const JobStatusMessage* done = repack(packFiles, output, JobStatusMessage::Status::Failed);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->errorString().endsWith(" - Err1329")) << done->errorString().toStdString();
    for (const QString& file : packFiles)
        EXPECT_TRUE(done->errorString().contains(file));
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(WorkerPdfTest, APdfThatCannotBeLoadedFailsTheUnpackWithErr1327)
{
    PdfLayout layout;
    layout.jpegs = {photo("coffee.jpg")};
    // Loading fails in two ways here: a PDF locked with a user password, and a header with no
    // objects behind it. Both end in the same error.
    layout.userPassword = "secret";
    makePdf(m_pdf.toStdString(), layout);
    // The upper-case extension must lead to the PDF handling too, as the expected error is that of
    // an unpack.
    const QString notAPdf = path("in/text.PDF");
    ASSERT_TRUE(writeFile(notAPdf, "%PDF-1.4 but nothing else"));
    startLinked();
    for (const QString& input : {m_pdf, notAPdf}) {
        const size_t from = runJob(job(input, path("out/doc.pdf")));
        EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
        EXPECT_EQ(server().lastJobStatus()->errorString(),
                  QStringLiteral("PDF contains no extractable images: '%1' - Err1327").arg(input));
    }
    EXPECT_TRUE(unpackedImagesIn(tmp()).isEmpty());
}

TEST_F(WorkerPdfTest, AnUnpackThatCannotWriteAnImageFailsAndLeavesNoImageBehind)
{
    // A small first image and a large second one; the worker may write files up to 40 kB, so the
    // first file is written and the second cannot be.
    PdfLayout layout;
    layout.jpegs = {reencoded(photo("coffee.jpg"), 1, 8, 50), photo("motorcycle.jpg")};
    // These checks guard the premise: with both images on the same side of the limit, there would
    // not be one file written and one refused.
    ASSERT_LT(layout.jpegs[0].bytes.size(), 40000u);
    ASSERT_GT(layout.jpegs[1].bytes.size(), 40000u);
    makePdf(m_pdf.toStdString(), layout);
    // Writes past the limit fail with EFBIG instead of the signal that would end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // prlimit sets the limit and then runs the worker, which inherits both the limit and the
    // ignored signal, so the signal has to be set before this call. The test process wrote the PDF
    // without a limit.
    startLinked({}, {"/usr/bin/prlimit", "--fsize=40000"});
    const size_t from = runJob(job(m_pdf, path("out/doc.pdf")));
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(server().codes(from), (Codes{"W1", "J2", "J4", "W0"}));
    EXPECT_EQ(server().lastJobStatus()->errorString(),
              "Cannot create intermediate file, check disk space and permissions - Err1319");
    // The first image fitted and was written, so an empty list means the failing unpack removed it
    // again.
    EXPECT_TRUE(unpackedImagesIn(tmp()).isEmpty()) << unpackedImagesIn(tmp()).join(", ").toStdString();
}

// The server names the file it handed out in the output's name: the worker corrects or passes
// through only that file, never one put at the input's path since.
TEST_F(WorkerProcessTest, OnlyTheFileTheServerHandedOutIsTaken)
{
    startLinked();
    const QByteArray grey = bytes(testimages::grayJpeg(64, 48));
    const auto identityOf = [](const QString& file) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        return handedout::Identity::of(st);
    };
    struct Case {
        const char* what;
        bool replace;        // another file is moved over the input after the hand-out
        int tag;             // 0 none, 1 the file handed out, 2 "the server holds none"
        Codes codes;
    };
    // An accepted grey JPEG ends in J7 and a refused one in J4, so no correction is needed to tell
    // them apart. The last row replaces the file and still expects J7, because an untagged output
    // name gives the worker nothing to compare with.
    const Case cases[] = {
        {"the file handed out", false, 1, {"W1", "J2", "J7", "W0"}},
        {"replaced after the hand-out", true, 1, {"W1", "J2", "J4", "W0"}},
        {"the server holds no file", false, 2, {"W1", "J2", "J4", "W0"}},
        {"a server that names none", true, 0, {"W1", "J2", "J7", "W0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString input = path(QStringLiteral("in/%1.jpg").arg(n));
        ASSERT_TRUE(writeFile(input, grey));
        // Taken before the swap, so that it describes the file handed out and not its replacement.
        const handedout::Identity handedOut = identityOf(input);
        if (c.replace) {
            const QString aside = path(QStringLiteral("aside-%1.jpg").arg(n));
            // The extra bytes make the size differ too, yet the data still begins as the same grey
            // JPEG: if the worker took it, the job would end in J7.
            ASSERT_TRUE(writeFile(aside, grey + QByteArray(16, '\0')));
            ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(input).constData()), 0);
        }
        const QString stem = path(QStringLiteral("out/%1").arg(n++));
        // Tag 0 gives a plain name such as out/3.jpg, tag 1 builds the name from the identity, and
        // tag 2 passes a null pointer for a server that holds no file.
        const QString output = c.tag == 0 ? stem + QStringLiteral(".jpg")
                                          : handedout::taggedOutputPath(stem, c.tag == 1 ? &handedOut : nullptr, QStringLiteral("jpg"));
        const size_t from = runJob(job(input, output));
        EXPECT_EQ(server().codes(from), c.codes) << c.what;
        if (c.codes[2] == "J4")
            EXPECT_TRUE(server().lastJobStatus()->errorString().endsWith(QStringLiteral("Err1346"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(output)) << c.what;
    }
}
