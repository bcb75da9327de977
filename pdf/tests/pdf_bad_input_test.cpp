// Bad input: files that are no PDF, truncated or damaged PDFs, encrypted PDFs and PDFs without a
// JPEG image get the load codes, never a crash.

#include "pdf_fixtures.h"

#include "LMVPDFImageIterator.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace {

class PdfBadInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/lmvpdf-bad-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        PdfLayout layout;
        layout.jpegs = {photo("chelsea.jpg"), photo("coffee.jpg")};
        layout.addFlateImage = true;
        m_good = file("good.pdf");
        makePdf(m_good, layout);
        m_goodBytes = readFile(m_good);
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

    // Loads a file and, when it loads, walks it, replaces what it can and saves it: whatever the
    // damage, every step returns.
    int exercise(const std::string& path)
    {
        LMVPDFImageIterator it;
        it.setExpandImageData(false);
        const int result = it.load(path.c_str());
        if (result != 0)
            return result;
        while (LMVPDFImage* image = it.nextImage()) {
            EXPECT_GE(image->compressedLength(), 0);
            if (image->compressedLength() > 0) {
                EXPECT_NE(image->compressedBuffer(), nullptr);
            }
        }
        const int saved = it.save(file("resaved.pdf").c_str());
        EXPECT_TRUE(saved == 0 || saved == 2) << "saved " << saved;
        return result;
    }

    std::string m_dir;
    std::string m_good;
    Bytes m_goodBytes;
};

// Each broken file with the line saying what it breaks.
struct BrokenFile {
    const char* name;
    const char* why;
    int expected;   // load result
};
void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

class PdfBrokenFileTest : public PdfBadInputTest, public ::testing::WithParamInterface<BrokenFile>
{
};

TEST_P(PdfBrokenFileTest, GetsItsLoadCode)
{
    const std::string name = GetParam().name;
    std::string path = file(name);
    if (name == "empty.pdf")
        writeFile(path, {});
    else if (name == "text.pdf")
        writeFile(path, Bytes{'H', 'e', 'l', 'l', 'o', '\n'});
    else if (name == "photo.pdf")
        writeFile(path, photo("astronaut.jpg").bytes);
    else if (name == "half.pdf")
        writeFile(path, Bytes(m_goodBytes.begin(), m_goodBytes.begin() + m_goodBytes.size() / 2));
    else if (name == "no-trailer.pdf")
        writeFile(path, Bytes(m_goodBytes.begin(), m_goodBytes.end() - 40));
    else if (name == "encrypted.pdf") {
        PdfLayout layout;
        layout.jpegs = {photo("coffee.jpg")};
        layout.userPassword = "secret";
        makePdf(path, layout);
    } else if (name == "header-only.pdf") {
        writeFile(path, Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', '%', 'E', 'O', 'F', '\n'});
    }
    LMVPDFImageIterator it;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(it.load(path.c_str()), GetParam().expected) << GetParam().why;
    EXPECT_EQ(it.nextImage(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "")
        << "the result code is the whole report: " << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, PdfBrokenFileTest,
    ::testing::Values(BrokenFile{"missing.pdf", "the file does not exist", 1},
                      BrokenFile{"empty.pdf", "zero bytes", 3},
                      BrokenFile{"text.pdf", "a text file, no PDF header", 3},
                      BrokenFile{"photo.pdf", "a JPEG file named .pdf", 3},
                      BrokenFile{"half.pdf", "cut in the middle: no cross-reference, no trailer", 3},
                      BrokenFile{"no-trailer.pdf", "the last 40 bytes (startxref, %%EOF) missing", 3},
                      BrokenFile{"header-only.pdf", "a header and %%EOF, nothing between", 3},
                      BrokenFile{"encrypted.pdf", "AES-256 encrypted with a user password", 2}),
    [](const auto& info) {
        std::string n = info.param.name;
        n.erase(n.find('.'));
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

TEST_F(PdfBadInputTest, ANullPathIsAnInvalidHandle)
{
    LMVPDFImageIterator it;
    EXPECT_EQ(it.load(nullptr), 1);
    EXPECT_EQ(it.save(nullptr), 1);
}

TEST_F(PdfBadInputTest, APdfWithoutJpegImagesLoadsAndHandsOutNothing)
{
    PdfLayout layout;
    layout.addFlateImage = layout.addUnfilteredImage = layout.addFormXObject = true;
    layout.jpegs = {};
    makePdf(file("nojpeg.pdf"), layout);
    LMVPDFImageIterator it;
    it.setExpandImageData(false);
    ASSERT_EQ(it.load(file("nojpeg.pdf").c_str()), 0);
    EXPECT_EQ(it.nextImage(), nullptr);
}

TEST_F(PdfBadInputTest, TruncatedAtManyPointsNeverCrashes)
{
    const size_t size = m_goodBytes.size();
    int refused = 0, cuts = 0;
    for (size_t cut = 0; cut < size; cut += std::max<size_t>(1, size / 97)) {
        writeFile(file("cut.pdf"), Bytes(m_goodBytes.begin(), m_goodBytes.begin() + cut));
        const int result = exercise(file("cut.pdf"));
        EXPECT_TRUE(result == 0 || result == 3) << "cut at " << cut << " gave " << result;
        refused += result == 3;
        ++cuts;
    }
    EXPECT_GT(refused, cuts / 2) << "most truncated files are refused";
}

TEST_F(PdfBadInputTest, BitFlippedFilesNeverCrash)
{
    std::mt19937 random(20240611);
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = m_goodBytes;
        const int flips = 1 + int(random() % 8);
        for (int f = 0; f < flips; ++f) {
            const size_t at = random() % damaged.size();
            damaged[at] ^= static_cast<unsigned char>(1u << (random() % 8));
        }
        writeFile(file("flipped.pdf"), damaged);
        const int result = exercise(file("flipped.pdf"));
        EXPECT_TRUE(result == 0 || result == 3) << "round " << round << " gave " << result;
    }
    // Damaged objects are passed over silently; only a failed save may say so, in our own words.
    std::istringstream output(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(output, line);)
        EXPECT_EQ(line.rfind("LMVPDF: cannot save '", 0), 0u) << line;
}

std::string repeated(const std::string& s, int times)
{
    std::string out;
    out.reserve(s.size() * size_t(times));
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// A PDF written by hand, with a cross-reference stream: a catalog whose /X entry is `inCatalog`
// and, where `inObjectStream` is given, object 4 (the catalog's /Y) kept in a compressed object
// stream whose type is written as `objectStreamType`, with `beforeObjects` between the stream's
// table of objects and its first object.
Bytes handWrittenPdf(const std::string& inCatalog, const std::string& inObjectStream = {},
                     const std::string& objectStreamType = "/ObjStm", const std::string& beforeObjects = {})
{
    // PoDoFo looks for the trailer in the last part of a file, and a file shorter than that part
    // is refused: a comment makes it longer.
    std::string pdf = "%PDF-1.5\n%" + std::string(1024, '-') + "\n";
    std::vector<size_t> offsets(6, 0);
    auto add = [&](int number, const std::string& body) {
        offsets[size_t(number)] = pdf.size();
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    const bool objectStream = !inObjectStream.empty();
    add(1, "<< /Type /Catalog /Pages 2 0 R /X " + inCatalog + (objectStream ? " /Y 4 0 R" : "") + " >>");
    add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    if (objectStream) {
        const std::string head = "4 0 " + beforeObjects;
        const std::string content = head + inObjectStream;
        uLongf length = compressBound(uLong(content.size()));
        std::string data(length, '\0');
        compress(reinterpret_cast<Bytef*>(&data[0]), &length, reinterpret_cast<const Bytef*>(content.data()),
                 uLong(content.size()));
        data.resize(length);
        add(3, "<< /Type " + objectStreamType + " /N 1 /First " + std::to_string(head.size()) +
                   " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                   "\nendstream");
    }
    offsets[5] = pdf.size();
    // Rows of /W [1 4 1]: type, offset (or object stream), generation (or index).
    std::string rows;
    auto row = [&rows](int type, size_t field, int last) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xFF);
        rows += char(last);
    };
    row(0, 0, 255);
    row(1, offsets[1], 0);
    row(1, offsets[2], 0);
    objectStream ? row(1, offsets[3], 0) : row(0, 0, 0);
    objectStream ? row(2, 3, 0) : row(0, 0, 0);
    row(1, offsets[5], 0);
    pdf += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 1] /Root 1 0 R /Length " + std::to_string(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[5]) + "\n%%EOF\n";
    return Bytes(pdf.begin(), pdf.end());
}

// Nesting that would take PoDoFo's parser, which calls itself for each level, past the end of
// the stack is refused before PoDoFo reads the file; what merely looks like nesting (in a string,
// in stream data) and real nesting of ordinary depth still load.
TEST_F(PdfBadInputTest, NestingDeeperThanTheParserCanFollowIsRefused)
{
    const std::string deepDictionaries = repeated("<< /A ", 100000) + repeated(">> ", 100000);
    const std::string deepMixed = repeated("[ << /A ", 50000) + repeated(">> ] ", 50000);
    const std::string ordinary = repeated("<< /A [ ", 60) + "/B" + repeated(" ] >>", 60);
    const std::string looksDeep = "(" + repeated("<<", 100000) + ")";
    struct Case {
        const char* what;
        Bytes pdf;
        int expected;
    } cases[] = {
        {"dictionaries 100000 deep", handWrittenPdf(deepDictionaries), 3},
        {"dictionaries 100000 deep in an object stream", handWrittenPdf("1", deepDictionaries), 3},
        {"arrays and dictionaries 100000 deep in an object stream", handWrittenPdf("1", deepMixed), 3},
        {"the object stream's type spelt with an escape", handWrittenPdf("1", deepDictionaries, "/Obj#53tm"), 3},
        {"the word stream before the object stream's objects",
         handWrittenPdf("1", deepDictionaries, "/ObjStm", "stream\n"), 3},
        {"120 levels", handWrittenPdf(ordinary), 0},
        {"120 levels in an object stream", handWrittenPdf("1", ordinary), 0},
        {"a string of 100000 '<<'", handWrittenPdf(looksDeep), 0},
        {"a string of 100000 '<<' in an object stream", handWrittenPdf("1", looksDeep), 0},
    };
    for (const Case& c : cases) {
        writeFile(file("nested.pdf"), c.pdf);
        LMVPDFImageIterator it;
        EXPECT_EQ(it.load(file("nested.pdf").c_str()), c.expected) << c.what;
        EXPECT_EQ(it.nextImage(), nullptr) << c.what;
    }
}

} // namespace
