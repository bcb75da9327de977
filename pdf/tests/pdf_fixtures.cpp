#include "pdf_fixtures.h"

#include <podofo/podofo.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace PoDoFo;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

Jpeg photo(const std::string& name)
{
    Jpeg jpeg;
    jpeg.bytes = readFile(std::string(LUMIVO_TESTDATA_DIR) + "/photos/" + name);
    tjhandle tj = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    if (jpeg.bytes.empty()
        || tjDecompressHeader3(tj, jpeg.bytes.data(), jpeg.bytes.size(), &jpeg.width, &jpeg.height,
                               &subsampling, &colorspace) != 0) {
        tjDestroy(tj);
        throw std::runtime_error("cannot read photo " + name);
    }
    tjDestroy(tj);
    return jpeg;
}

Jpeg reencoded(const Jpeg& source, int num, int denom, int quality)
{
    tjhandle dec = tjInitDecompress();
    Jpeg out;
    out.width = TJSCALED(source.width, (tjscalingfactor{num, denom}));
    out.height = TJSCALED(source.height, (tjscalingfactor{num, denom}));
    std::vector<unsigned char> rgb(size_t(out.width) * out.height * 3);
    if (tjDecompress2(dec, source.bytes.data(), source.bytes.size(), rgb.data(), out.width, 0,
                      out.height, TJPF_RGB, 0) != 0) {
        tjDestroy(dec);
        throw std::runtime_error("cannot decode photo");
    }
    tjDestroy(dec);
    tjhandle enc = tjInitCompress();
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    if (tjCompress2(enc, rgb.data(), out.width, 0, out.height, TJPF_RGB, &encoded, &size, TJSAMP_420,
                    quality, 0) != 0) {
        tjDestroy(enc);
        throw std::runtime_error("cannot encode photo");
    }
    out.bytes.assign(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(enc);
    return out;
}

namespace {

PdfObject* addImageObject(PdfMemDocument& doc, const Bytes& data, int width, int height,
                          const PdfObject& filter, bool withType)
{
    PdfDictionary dict;
    if (withType)
        dict.AddKey(PdfName::KeyType, PdfName("XObject"));
    dict.AddKey(PdfName::KeySubtype, PdfName("Image"));
    dict.AddKey("Width", PdfVariant(pdf_int64(width)));
    dict.AddKey("Height", PdfVariant(pdf_int64(height)));
    dict.AddKey("BitsPerComponent", PdfVariant(pdf_int64(8)));
    dict.AddKey("ColorSpace", PdfName("DeviceRGB"));
    if (!filter.IsNull())
        dict.AddKey(PdfName::KeyFilter, filter);
    PdfObject* object = doc.GetObjects().CreateObject(dict);
    PdfMemoryInputStream in(reinterpret_cast<const char*>(data.data()), pdf_long(data.size()));
    object->GetStream()->SetRawData(&in, pdf_long(data.size()));
    return object;
}

// A page that shows the image object, so the file is a real, viewable document.
void addPageShowing(PdfMemDocument& doc, PdfObject* image, int width, int height)
{
    PdfPage* page = doc.CreatePage(PdfRect(0, 0, width, height));
    PdfDictionary xobjects;
    xobjects.AddKey("Im0", image->Reference());
    PdfDictionary resources;
    resources.AddKey("XObject", xobjects);
    page->GetObject()->GetDictionary().AddKey("Resources", resources);
    const std::string content = "q " + std::to_string(width) + " 0 0 " + std::to_string(height)
                                + " 0 0 cm /Im0 Do Q\n";
    PdfObject* contents = page->GetContents();
    contents->GetStream()->Set(content.data(), pdf_long(content.size()));
}

} // namespace

std::vector<int> makePdf(const std::string& path, const PdfLayout& layout)
{
    PdfMemDocument doc;
    std::vector<int> jpegObjects;
    for (const Jpeg& jpeg : layout.jpegs) {
        PdfArray single;
        single.push_back(PdfName("DCTDecode"));
        const PdfObject filter = layout.filterForm == FilterForm::Name ? PdfObject(PdfName("DCTDecode"))
                                                                     : PdfObject(single);
        PdfObject* image = addImageObject(doc, jpeg.bytes, jpeg.width, jpeg.height, filter, true);
        addPageShowing(doc, image, jpeg.width, jpeg.height);
        jpegObjects.push_back(int(image->Reference().ObjectNumber()));
    }
    if (layout.addFlateImage) {
        // A 2x2 image whose pixels PoDoFo compresses with Flate.
        PdfImage flate(&doc);
        const char pixels[12] = {char(255), 0, 0, 0, char(255), 0, 0, 0, char(255), 9, 9, 9};
        PdfMemoryInputStream in(pixels, sizeof pixels);
        flate.SetImageData(2, 2, 8, &in);
    }
    if (layout.addFilterChain) {
        PdfArray chain;
        chain.push_back(PdfName("FlateDecode"));
        chain.push_back(PdfName("DCTDecode"));
        addImageObject(doc, layout.jpegs.empty() ? Bytes{0xFF, 0xD8} : layout.jpegs[0].bytes, 1, 1,
                       PdfObject(chain), true);
    }
    if (layout.addUnfilteredImage)
        addImageObject(doc, Bytes(3, 0x80), 1, 1, PdfObject(), false);
    if (layout.addFormXObject) {
        PdfXObject form(PdfRect(0, 0, 10, 10), &doc);
        PdfPainter painter;
        painter.SetPage(&form);
        painter.Rectangle(1, 1, 5, 5);
        painter.Fill();
        painter.FinishPage();   // PoDoFo compresses the form's content with Flate
    }
    if (!layout.userPassword.empty())
        // AES-256: PoDoFo's older schemes need RC4, which Debian's OpenSSL 3 keeps out of its
        // default provider.
        doc.SetEncrypted(layout.userPassword, "owner-secret", PdfEncrypt::ePdfPermissions_Print,
                         PdfEncrypt::ePdfEncryptAlgorithm_AESV3, PdfEncrypt::ePdfKeyLength_256);
    doc.Write(path.c_str());
    return jpegObjects;
}

std::map<int, PdfObjectDump> dumpPdf(const std::string& path, const std::vector<std::string>& ignoreKeys)
{
    PdfMemDocument doc;
    doc.Load(path.c_str());
    // Loading stamps the wall clock's second into the document information's /ModDate: two
    // dumps of one file a second apart would differ there, so that key says nothing here.
    int infoObject = -1;
    if (const PdfObject* info = doc.GetTrailer()->GetDictionary().GetKey("Info"))
        if (info->IsReference())
            infoObject = int(info->GetReference().ObjectNumber());
    std::map<int, PdfObjectDump> dump;
    PdfVecObjects& objects = doc.GetObjects();
    for (size_t i = 0; i < objects.GetSize(); ++i) {
        PdfObject* object = objects[i];
        PdfObjectDump entry;
        if (object->IsDictionary()) {
            PdfDictionary dict = object->GetDictionary();
            for (const std::string& key : ignoreKeys)
                dict.RemoveKey(PdfName(key));
            dict.RemoveKey(PdfName::KeyLength);
            if (int(object->Reference().ObjectNumber()) == infoObject)
                dict.RemoveKey(PdfName("ModDate"));
            PdfObject(dict).ToString(entry.dictionary);
        } else {
            object->ToString(entry.dictionary);
        }
        if (object->HasStream()) {
            const PdfMemStream* stream = dynamic_cast<const PdfMemStream*>(object->GetStream());
            if (stream)
                entry.stream.assign(stream->Get(), stream->Get() + stream->GetLength());
            entry.hasStream = true;
        }
        dump[int(object->Reference().ObjectNumber())] = entry;
    }
    return dump;
}
