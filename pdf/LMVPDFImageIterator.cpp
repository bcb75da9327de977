#include "LMVPDFImageIterator.h"
#include "LMVPDFNesting.h"

#include <podofo/podofo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace PoDoFo;

namespace {

const PdfName kDctDecode("DCTDecode");
const PdfName kXObject("XObject");
const PdfName kImage("Image");

bool isName(const PdfObject* object, const PdfName& name)
{
    return object && object->IsName() && object->GetName() == name;
}

// A JPEG stream starts with the SOI marker followed by the next marker's 0xFF.
bool looksLikeJpeg(const std::vector<char>& bytes)
{
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF
           && static_cast<unsigned char>(bytes[1]) == 0xD8
           && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool readWholeFile(const std::string& path, std::vector<char>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// PoDoFo reports every damaged object, and every error it throws, on standard error by itself.
// The library's callers learn what went wrong from the result codes and our own log lines, so
// PoDoFo's own output (a process-wide switch) is turned off before the first document is read.
void silencePoDoFo()
{
    static const bool silenced = [] {
        PdfError::EnableLogging(false);
        PdfError::EnableDebug(false);
        return true;
    }();
    (void)silenced;
}

mode_t newFileMode(const char* target)
{
    struct stat existing {};
    if (::stat(target, &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

struct LMVPDFImageIterator::Private {
    bool ownsDocument = true;
    PdfMemDocument* document = nullptr;
    LMVPDFImage* current = nullptr;
    size_t position = 0;
    bool positionValid = false;   // set by a successful load or by adopting a document
    bool expandImageData = true;

    void dropCurrent()
    {
        delete current;
        current = nullptr;
    }

    void writeReplacement(LMVPDFImage* image);
    static LMVPDFImage* imageOf(PdfObject* object);
};

// The JPEG image an object stands for, or null. May throw PdfError for a damaged object.
LMVPDFImage* LMVPDFImageIterator::Private::imageOf(PdfObject* object)
{
    if (!object || !object->IsDictionary())
        return nullptr;
    const PdfDictionary& dict = object->GetDictionary();
    if (!isName(dict.GetKey(PdfName::KeyType), kXObject)
        && !isName(dict.GetKey(PdfName::KeySubtype), kImage))
        return nullptr;

    const PdfObject* filter = dict.GetKey(PdfName::KeyFilter);
    if (!filter)
        return nullptr;
    if (filter->IsArray() && filter->GetArray().size() == 1 && filter->GetArray()[0].IsName())
        filter = &filter->GetArray()[0];
    if (!isName(filter, kDctDecode))
        return nullptr;

    // GetStream() would create an empty stream on an object that has none.
    if (!object->HasStream())
        return nullptr;
    const PdfMemStream* stream = dynamic_cast<const PdfMemStream*>(object->GetStream());
    if (!stream || stream->GetLength() > INT_MAX)
        return nullptr;

    LMVPDFImage* image = new LMVPDFImage;
    image->m_pdfObject = object;
    image->m_objectNumber = static_cast<int>(object->Reference().ObjectNumber());
    image->m_compressedBuffer = reinterpret_cast<const unsigned char*>(stream->Get());
    image->m_compressedLength = static_cast<int>(stream->GetLength());
    return image;
}


// Writes the replacement file into the image object: the new size and 8 bits per component in the
// dictionary, the file's bytes as the stream data, still DCT-encoded (the filter entry stays).
// The file is read whole before anything changes, so a failure leaves the object as it was.
void LMVPDFImageIterator::Private::writeReplacement(LMVPDFImage* image)
{
    if (image->m_replacementPath.empty() || image->m_replacementWidth <= 0
        || image->m_replacementHeight <= 0)
        return;

    std::vector<char> bytes;
    if (!readWholeFile(image->m_replacementPath, &bytes)) {
        std::fprintf(stderr, "LMVPDF: cannot read replacement '%s' for image object %d\n",
                     image->m_replacementPath.c_str(), image->m_objectNumber);
        return;
    }
    // The object's filter stays DCTDecode: anything but a JPEG stream would corrupt the page.
    if (!looksLikeJpeg(bytes)) {
        std::fprintf(stderr, "LMVPDF: replacement '%s' for image object %d is no JPEG file\n",
                     image->m_replacementPath.c_str(), image->m_objectNumber);
        return;
    }
    try {
        PdfObject* object = image->m_pdfObject;
        PdfMemoryInputStream input(bytes.data(), static_cast<pdf_long>(bytes.size()));
        object->GetStream()->SetRawData(&input, static_cast<pdf_long>(bytes.size()));
        PdfDictionary& dict = object->GetDictionary();
        dict.AddKey(PdfName("Width"), PdfVariant(static_cast<pdf_int64>(image->m_replacementWidth)));
        dict.AddKey(PdfName("Height"), PdfVariant(static_cast<pdf_int64>(image->m_replacementHeight)));
        dict.AddKey(PdfName("BitsPerComponent"), PdfVariant(static_cast<pdf_int64>(8)));
    } catch (const PdfError& error) {
        std::fprintf(stderr, "LMVPDF: cannot replace image object %d (PoDoFo error %d)\n",
                     image->m_objectNumber, static_cast<int>(error.GetError()));
    }
}

LMVPDFImageIterator::LMVPDFImageIterator()
    : d(new Private)
{
    silencePoDoFo();
    d->document = new PdfMemDocument;
}

LMVPDFImageIterator::LMVPDFImageIterator(PdfMemDocument* document)
    : LMVPDFImageIterator()
{
    if (document) {
        delete d->document;
        d->document = document;
        d->ownsDocument = false;
        d->position = 0;
        d->positionValid = true;
    }
}

LMVPDFImageIterator::~LMVPDFImageIterator()
{
    // A replacement still pending here was never asked to be written: nextImage was not run to
    // its end.
    d->dropCurrent();
    if (d->ownsDocument)
        delete d->document;
    delete d;
}

int LMVPDFImageIterator::load(const char* path)
{
    // An image still current belongs to the document about to be replaced.
    d->dropCurrent();
    d->positionValid = false;
    if (!path)
        return LoadFileNotFound;
    // PoDoFo would parse nesting this deep by recursion until the stack ran out.
    if (lmvpdf::nestingDepth(path, lmvpdf::kMaxNesting) > lmvpdf::kMaxNesting)
        return LoadInvalidDocument;
    try {
        d->document->Load(path, false);
    } catch (const PdfError& error) {
        switch (error.GetError()) {
        case ePdfError_InvalidHandle:
        case ePdfError_FileNotFound:
            return LoadFileNotFound;
        case ePdfError_InvalidPassword:
            return LoadEncrypted;
        default:
            return LoadInvalidDocument;   // a damaged document is the caller's to report
        }
    } catch (const std::exception&) {
        return LoadInvalidDocument;
    }
    d->position = 0;
    d->positionValid = true;
    return LoadOk;
}

int LMVPDFImageIterator::save(const char* path)
{
    if (!path || !*path)
        return SaveCannotOpen;
    std::string temp = std::string(path) + ".lmvpdf-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return SaveCannotOpen;
    ::fchmod(fd, newFileMode(path));
    ::close(fd);

    try {
        d->document->Write(temp.c_str());
    } catch (const PdfError& error) {
        ::unlink(temp.c_str());
        if (error.GetError() == ePdfError_InvalidHandle || error.GetError() == ePdfError_FileNotFound)
            return SaveCannotOpen;
        std::fprintf(stderr, "LMVPDF: cannot save '%s': PoDoFo error %d (%s)\n", path,
                     static_cast<int>(error.GetError()), PdfError::ErrorName(error.GetError()));
        return SaveFailed;
    } catch (const std::exception& error) {
        ::unlink(temp.c_str());
        std::fprintf(stderr, "LMVPDF: cannot save '%s': %s\n", path, error.what());
        return SaveFailed;
    }

    // The whole document reaches the disk before it takes the target's name.
    const int written = ::open(temp.c_str(), O_RDONLY);
    const bool synced = written >= 0 && ::fsync(written) == 0;
    if (written >= 0)
        ::close(written);
    if (!synced || ::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        return SaveCannotOpen;
    }
    return SaveOk;
}

PdfMemDocument* LMVPDFImageIterator::document() const
{
    return d->document;
}

PdfMemDocument* LMVPDFImageIterator::takeDocument()
{
    d->ownsDocument = false;
    return d->document;
}

LMVPDFImage* LMVPDFImageIterator::nextImage()
{
    if (d->current) {
        d->writeReplacement(d->current);
        d->dropCurrent();
    }
    if (!d->positionValid)
        return nullptr;

    PdfVecObjects& objects = d->document->GetObjects();
    while (d->position < objects.GetSize()) {
        PdfObject* object = objects[d->position];
        ++d->position;
        LMVPDFImage* image = nullptr;
        try {
            image = Private::imageOf(object);
        } catch (const PdfError&) {
            image = nullptr;   // a damaged object is no image we can hand out
        }
        if (!image)
            continue;
        // With expansion on, the walk runs to the end and hands out the last image found; the
        // ones passed over were never returned, so nothing of theirs is pending.
        d->dropCurrent();
        d->current = image;
        if (!d->expandImageData)
            break;
    }
    return d->current;
}

void LMVPDFImageIterator::setExpandImageData(bool expand)
{
    d->expandImageData = expand;
}

bool LMVPDFImageIterator::expandImageData() const
{
    return d->expandImageData;
}
