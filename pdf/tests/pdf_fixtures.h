#pragma once

// Real PDF files for the tests, written with PoDoFo from the shared photographs, and JPEG files
// re-encoded at other sizes with TurboJPEG.

#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct Jpeg {
    Bytes bytes;
    int width = 0;
    int height = 0;
};

Bytes readFile(const std::string& path);
bool writeFile(const std::string& path, const Bytes& bytes);

// One of the shared photographs as it is on disk.
Jpeg photo(const std::string& name);

// The photograph decoded at scale num/denom and encoded again: another size, other bytes.
Jpeg reencoded(const Jpeg& source, int num, int denom, int quality);

// How an image's filter is written into its dictionary.
enum class FilterForm { Name, SingleArray };

struct PdfLayout {
    std::vector<Jpeg> jpegs;                 // one page and one DCTDecode image each
    FilterForm filterForm = FilterForm::Name;
    bool addFlateImage = false;              // an image with /FlateDecode (not a JPEG image)
    bool addFilterChain = false;             // /Filter [/FlateDecode /DCTDecode] (not handed out)
    bool addUnfilteredImage = false;         // an image without /Filter
    bool addFormXObject = false;             // /Type /XObject /Subtype /Form with FlateDecode
    std::string userPassword;                // non-empty: the file is encrypted
};

// Writes the PDF and returns the object numbers of its JPEG images in document order.
std::vector<int> makePdf(const std::string& path, const PdfLayout& layout);

// Every object of a PDF file: its dictionary as text (without the keys named in `ignoreKeys`,
// and without the modification time PoDoFo writes into the document information when it loads
// the file) and its stream data as stored, keyed by object number.
struct PdfObjectDump {
    std::string dictionary;
    Bytes stream;
    bool hasStream = false;
};
std::map<int, PdfObjectDump> dumpPdf(const std::string& path,
                                     const std::vector<std::string>& ignoreKeys = {});
