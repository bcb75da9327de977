// Real PDFs made from the shared photographs: every JPEG image read back byte for byte, replaced by
// a re-encoded JPEG of another size, saved, reopened, and the rest of the document unchanged.

#include "pdf_fixtures.h"

#include "LMVPDFImageIterator.h"

#include <podofo/podofo.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TempDir {
    TempDir()
    {
        char tmpl[] = "/tmp/lmvpdf-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            ::closedir(dir);
        }
        return names;
    }
    std::string path;
};

Bytes bufferOf(const LMVPDFImage* image)
{
    return Bytes(image->compressedBuffer(), image->compressedBuffer() + image->compressedLength());
}

struct WalkedImage {
    int objectNumber;
    Bytes bytes;
};

std::vector<WalkedImage> walk(LMVPDFImageIterator& it)
{
    std::vector<WalkedImage> images;
    while (LMVPDFImage* image = it.nextImage())
        images.push_back({image->objectNumber(), bufferOf(image)});
    return images;
}

// -------------------------------------------------------------------------------------------------

struct DocumentCase {
    const char* name;
    std::vector<std::string> photos;
    FilterForm filterForm;
    bool withOtherObjects;   // Flate image, filter chain, unfiltered image, Form XObject
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class PdfDocumentTest : public ::testing::TestWithParam<DocumentCase>
{
protected:
    void SetUp() override
    {
        for (const std::string& name : GetParam().photos)
            m_layout.jpegs.push_back(photo(name));
        m_layout.filterForm = GetParam().filterForm;
        m_layout.addFlateImage = m_layout.addFilterChain = m_layout.addUnfilteredImage =
            m_layout.addFormXObject = GetParam().withOtherObjects;
        m_input = m_dir.file("input.pdf");
        m_jpegObjects = makePdf(m_input, m_layout);
    }

    TempDir m_dir;
    PdfLayout m_layout;
    std::string m_input;
    std::vector<int> m_jpegObjects;
};

TEST_P(PdfDocumentTest, HandsOutEveryJpegImageByteForByteInDocumentOrder)
{
    LMVPDFImageIterator it;
    it.setExpandImageData(false);
    ASSERT_EQ(it.load(m_input.c_str()), 0);
    const std::vector<WalkedImage> images = walk(it);
    ASSERT_EQ(images.size(), m_layout.jpegs.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].objectNumber, m_jpegObjects[i]);
        EXPECT_TRUE(images[i].bytes == m_layout.jpegs[i].bytes) << "image " << i;
    }
    EXPECT_EQ(it.nextImage(), nullptr) << "the walk stays at its end";
}

TEST_P(PdfDocumentTest, ReplacedImagesAreInPlaceAfterSaveAndTheRestIsUnchanged)
{
    // Each image becomes a re-encoded JPEG of another size.
    const int scales[][2] = {{1, 2}, {3, 4}, {5, 8}, {1, 4}};
    std::vector<Jpeg> replacements;
    for (size_t i = 0; i < m_layout.jpegs.size(); ++i) {
        const auto& s = scales[i % 4];
        replacements.push_back(reencoded(m_layout.jpegs[i], s[0], s[1], 85));
        ASSERT_NE(replacements.back().width, m_layout.jpegs[i].width);
        ASSERT_TRUE(writeFile(m_dir.file("r" + std::to_string(i) + ".jpg"), replacements.back().bytes));
    }

    const std::string output = m_dir.file("output.pdf");
    {
        LMVPDFImageIterator it;
        it.setExpandImageData(false);
        ASSERT_EQ(it.load(m_input.c_str()), 0);
        size_t i = 0;
        while (LMVPDFImage* image = it.nextImage()) {
            ASSERT_LT(i, replacements.size());
            image->setCompressedBufferPath(m_dir.file("r" + std::to_string(i) + ".jpg").c_str(),
                                           replacements[i].width, replacements[i].height);
            ++i;
        }
        ASSERT_EQ(i, replacements.size());
        ASSERT_EQ(it.save(output.c_str()), 0);
    }

    LMVPDFImageIterator reopened;
    reopened.setExpandImageData(false);
    ASSERT_EQ(reopened.load(output.c_str()), 0);
    size_t i = 0;
    while (LMVPDFImage* image = reopened.nextImage()) {
        ASSERT_LT(i, replacements.size());
        EXPECT_EQ(image->objectNumber(), m_jpegObjects[i]);
        EXPECT_TRUE(bufferOf(image) == replacements[i].bytes) << "image " << i;
        const PoDoFo::PdfDictionary& dict = image->pdfObject()->GetDictionary();
        EXPECT_EQ(dict.GetKey("Width")->GetNumber(), replacements[i].width);
        EXPECT_EQ(dict.GetKey("Height")->GetNumber(), replacements[i].height);
        EXPECT_EQ(dict.GetKey("BitsPerComponent")->GetNumber(), 8);
        ++i;
    }
    EXPECT_EQ(i, replacements.size());

    // Every other object, and every image's dictionary apart from its size, is as it was.
    const std::vector<std::string> sizeKeys = {"Width", "Height", "BitsPerComponent"};
    const auto before = dumpPdf(m_input, sizeKeys);
    const auto after = dumpPdf(output, sizeKeys);
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [number, object] : before) {
        ASSERT_TRUE(after.count(number)) << "object " << number;
        const PdfObjectDump& saved = after.at(number);
        EXPECT_EQ(saved.dictionary, object.dictionary) << "object " << number;
        const auto replaced = std::find(m_jpegObjects.begin(), m_jpegObjects.end(), number);
        if (replaced == m_jpegObjects.end()) {
            EXPECT_TRUE(saved.stream == object.stream) << "object " << number;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PdfDocumentTest,
    ::testing::Values(
        DocumentCase{"OneImage", {"astronaut.jpg"}, FilterForm::Name, false},
        DocumentCase{"FourImages", {"astronaut.jpg", "coffee.jpg", "chelsea.jpg", "motorcycle.jpg"},
                     FilterForm::Name, false},
        DocumentCase{"SingleElementFilterArrays", {"coffee.jpg", "chelsea.jpg"},
                     FilterForm::SingleArray, false},
        DocumentCase{"AmongOtherObjects", {"chelsea.jpg", "astronaut.jpg"}, FilterForm::Name, true}),
    [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------------------------------------

class PdfIteratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_layout.jpegs = {photo("chelsea.jpg"), photo("coffee.jpg"), photo("astronaut.jpg")};
        m_input = m_dir.file("input.pdf");
        m_objects = makePdf(m_input, m_layout);
        m_small = reencoded(m_layout.jpegs[0], 1, 2, 80);
        m_smallPath = m_dir.file("small.jpg");
        writeFile(m_smallPath, m_small.bytes);
    }

    // The stored data of an object of the iterator's document right now.
    static Bytes storedData(LMVPDFImageIterator& it, int objectNumber)
    {
        PoDoFo::PdfObject* object =
            it.document()->GetObjects().GetObject(PoDoFo::PdfReference(objectNumber, 0));
        const auto* stream = dynamic_cast<const PoDoFo::PdfMemStream*>(object->GetStream());
        return Bytes(stream->Get(), stream->Get() + stream->GetLength());
    }

    TempDir m_dir;
    PdfLayout m_layout;
    std::string m_input;
    std::vector<int> m_objects;
    Jpeg m_small;
    std::string m_smallPath;
};

TEST_F(PdfIteratorTest, AReplacementIsWrittenByTheNextCallAndTheLastByTheCallReturningNull)
{
    LMVPDFImageIterator it;
    it.setExpandImageData(false);
    ASSERT_EQ(it.load(m_input.c_str()), 0);

    LMVPDFImage* a = it.nextImage();
    ASSERT_TRUE(a);
    a->setCompressedBufferPath(m_smallPath.c_str(), m_small.width, m_small.height);
    EXPECT_TRUE(storedData(it, m_objects[0]) == m_layout.jpegs[0].bytes) << "not yet written";
    ASSERT_TRUE(it.nextImage());
    EXPECT_TRUE(storedData(it, m_objects[0]) == m_small.bytes);

    LMVPDFImage* last = it.nextImage();
    ASSERT_TRUE(last);
    last->setCompressedBufferPath(m_smallPath.c_str(), m_small.width, m_small.height);
    EXPECT_EQ(it.nextImage(), nullptr);
    EXPECT_TRUE(storedData(it, m_objects[2]) == m_small.bytes);
    EXPECT_TRUE(storedData(it, m_objects[1]) == m_layout.jpegs[1].bytes);
}

struct IgnoredReplacement {
    const char* name;
    const char* file;   // relative to the test folder; "" for an empty path
    int width, height;
};
void PrintTo(const IgnoredReplacement& c, std::ostream* os) { *os << c.name; }

class PdfIgnoredReplacementTest : public PdfIteratorTest,
                                  public ::testing::WithParamInterface<IgnoredReplacement>
{
};

TEST_P(PdfIgnoredReplacementTest, LeavesTheObjectAsItWas)
{
    writeFile(m_dir.file("text.jpg"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    const IgnoredReplacement& c = GetParam();
    const std::string path = *c.file ? m_dir.file(c.file) : std::string();
    LMVPDFImageIterator it;
    it.setExpandImageData(false);
    ASSERT_EQ(it.load(m_input.c_str()), 0);
    LMVPDFImage* image = it.nextImage();
    ASSERT_TRUE(image);
    image->setCompressedBufferPath(path.c_str(), c.width, c.height);
    const auto widthBefore = image->pdfObject()->GetDictionary().GetKey("Width")->GetNumber();
    PoDoFo::PdfObject* object = image->pdfObject();
    ASSERT_TRUE(it.nextImage());
    EXPECT_TRUE(storedData(it, m_objects[0]) == m_layout.jpegs[0].bytes);
    EXPECT_EQ(object->GetDictionary().GetKey("Width")->GetNumber(), widthBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Ignored, PdfIgnoredReplacementTest,
    ::testing::Values(IgnoredReplacement{"ZeroWidth", "small.jpg", 0, 150},
                      IgnoredReplacement{"ZeroHeight", "small.jpg", 225, 0},
                      IgnoredReplacement{"EmptyPath", "", 225, 150},
                      IgnoredReplacement{"MissingFile", "gone.jpg", 225, 150},
                      IgnoredReplacement{"NotAJpegFile", "text.jpg", 225, 150}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfIteratorTest, WithExpansionOnTheWalkHandsOutOnlyTheLastImage)
{
    LMVPDFImageIterator it;
    EXPECT_TRUE(it.expandImageData());
    ASSERT_EQ(it.load(m_input.c_str()), 0);
    LMVPDFImage* image = it.nextImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->objectNumber(), m_objects.back());
    EXPECT_EQ(it.nextImage(), nullptr);
}

TEST_F(PdfIteratorTest, AnAdoptedOrTakenDocumentOutlivesTheIterator)
{
    auto document = std::make_unique<PoDoFo::PdfMemDocument>();
    document->Load(m_input.c_str());
    {
        LMVPDFImageIterator it(document.get());
        it.setExpandImageData(false);
        EXPECT_EQ(it.document(), document.get());
        EXPECT_EQ(walk(it).size(), 3u);
    }
    EXPECT_GT(document->GetPageCount(), 0);

    std::unique_ptr<PoDoFo::PdfMemDocument> taken;
    {
        LMVPDFImageIterator it;
        it.setExpandImageData(false);
        ASSERT_EQ(it.load(m_input.c_str()), 0);
        taken.reset(it.takeDocument());
        EXPECT_EQ(walk(it).size(), 3u) << "the iterator still uses the document it gave away";
    }
    EXPECT_EQ(taken->GetPageCount(), 3);
}

TEST_F(PdfIteratorTest, NothingIsHandedOutBeforeALoad)
{
    LMVPDFImageIterator it;
    EXPECT_EQ(it.nextImage(), nullptr);
}

TEST_F(PdfIteratorTest, SavingOverTheLoadedFileItselfKeepsEveryImage)
{
    LMVPDFImageIterator it;
    it.setExpandImageData(false);
    ASSERT_EQ(it.load(m_input.c_str()), 0);
    LMVPDFImage* image = it.nextImage();
    image->setCompressedBufferPath(m_smallPath.c_str(), m_small.width, m_small.height);
    while (it.nextImage()) {
    }
    ASSERT_EQ(it.save(m_input.c_str()), 0);

    LMVPDFImageIterator reopened;
    reopened.setExpandImageData(false);
    ASSERT_EQ(reopened.load(m_input.c_str()), 0);
    const std::vector<WalkedImage> images = walk(reopened);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_TRUE(images[0].bytes == m_small.bytes);
    EXPECT_TRUE(images[1].bytes == m_layout.jpegs[1].bytes);
    EXPECT_TRUE(images[2].bytes == m_layout.jpegs[2].bytes);
}

TEST_F(PdfIteratorTest, AFailedSaveLeavesTheTargetAndNoTemporaryFile)
{
    LMVPDFImageIterator it;
    ASSERT_EQ(it.load(m_input.c_str()), 0);

    EXPECT_EQ(it.save(m_dir.file("no-such-folder/out.pdf").c_str()), 1);

    // A folder in the target's place cannot be replaced by the document.
    ::mkdir(m_dir.file("target.pdf").c_str(), 0755);
    writeFile(m_dir.file("target.pdf/keep.txt"), Bytes{'k'});
    EXPECT_EQ(it.save(m_dir.file("target.pdf").c_str()), 1);
    EXPECT_TRUE(readFile(m_dir.file("target.pdf/keep.txt")) == Bytes{'k'});

    auto names = m_dir.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"input.pdf", "small.jpg", "target.pdf"}));

    // An existing file is replaced whole.
    writeFile(m_dir.file("existing.pdf"), Bytes(10, 'x'));
    ::chmod(m_dir.file("existing.pdf").c_str(), 0640);
    EXPECT_EQ(it.save(m_dir.file("existing.pdf").c_str()), 0);
    struct stat st {};
    ::stat(m_dir.file("existing.pdf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    LMVPDFImageIterator reopened;
    EXPECT_EQ(reopened.load(m_dir.file("existing.pdf").c_str()), 0);
}

} // namespace
