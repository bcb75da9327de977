// Bad input: files that are no PDF, truncated or damaged PDFs, encrypted PDFs and PDFs without a
// JPEG image get the load codes, never a crash.

#include "pdf_fixtures.h"

#include "LMVPDFImageIterator.h"

#include <gtest/gtest.h>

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

} // namespace
