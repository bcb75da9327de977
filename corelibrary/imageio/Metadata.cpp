// EXIF, IPTC and XMP through exiv2: property dictionaries with the platform's key names, the
// XMP tree, the metadata blocks the encoders embed, and the lossless copy with merged XMP.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <exiv2/exiv2.hpp>

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace imageio {

namespace {

void initExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The XMP toolkit must be set up once before threads use it.
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The note that names a JPEG's extended XMP, which exiv2 does not know of itself.
        Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
    });
}

// Tags of the primary IFD that the "{TIFF}" group holds; the other IFD0 tags describe the
// image structure and belong to the encoder.
const std::set<std::string>& tiffGroupTags()
{
    static const std::set<std::string> s = {
        "Make", "Model", "Software", "DateTime", "Artist", "Copyright", "HostComputer",
        "ImageDescription", "Orientation", "XResolution", "YResolution", "ResolutionUnit",
        "DocumentName", "Compression"};
    return s;
}

bool alwaysArray(const std::string& name)
{
    return name == "ISOSpeedRatings" || name == "LensSpecification" || name == "SubjectArea";
}

std::string trimNul(std::string s)
{
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

PropertyValue valueOf(const Exiv2::Exifdatum& d, const std::string& name)
{
    const Exiv2::TypeId t = d.typeId();
    const long n = d.count();
    switch (t) {
    case Exiv2::asciiString:
        return PropertyValue(trimNul(d.toString()));
    case Exiv2::unsignedByte: case Exiv2::unsignedShort: case Exiv2::unsignedLong:
    case Exiv2::signedByte: case Exiv2::signedShort: case Exiv2::signedLong: {
        if (n == 1 && !alwaysArray(name))
            return PropertyValue(int64_t(d.toLong(0)));
        PropertyArray a;
        for (long i = 0; i < n && i < 1024; ++i)
            a.emplace_back(int64_t(d.toLong(i)));
        return PropertyValue(std::move(a));
    }
    case Exiv2::unsignedRational: case Exiv2::signedRational: {
        if (n == 1 && !alwaysArray(name))
            return PropertyValue(double(d.toFloat(0)));
        PropertyArray a;
        for (long i = 0; i < n && i < 1024; ++i)
            a.emplace_back(double(d.toFloat(i)));
        return PropertyValue(std::move(a));
    }
    case Exiv2::comment: {
        const auto* cv = dynamic_cast<const Exiv2::CommentValue*>(&d.value());
        return PropertyValue(trimNul(cv ? cv->comment() : d.toString()));
    }
    case Exiv2::undefined: {
        if (n > 256)
            return PropertyValue();
        PropertyArray a;
        for (long i = 0; i < n; ++i)
            a.emplace_back(int64_t(d.toLong(i)));
        return PropertyValue(std::move(a));
    }
    default:
        return PropertyValue();
    }
}

void propertiesFromExif(const Exiv2::ExifData& exif, Properties& props)
{
    Properties tiff, ex, gps;
    if (const Properties* g = props.group(kPropTIFFDictionary)) tiff = *g;
    if (const Properties* g = props.group(kPropExifDictionary)) ex = *g;
    if (const Properties* g = props.group(kPropGPSDictionary)) gps = *g;
    for (const auto& d : exif) {
        const std::string group = d.groupName();
        const std::string name = d.tagName();
        if (name.rfind("0x", 0) == 0)
            continue; // unknown tags have no name to carry them by
        try {
            if (group == "Image") {
                if (tiffGroupTags().count(name)) {
                    PropertyValue v = valueOf(d, name);
                    if (v.type() != PropertyValue::Type::None)
                        tiff.set(name, std::move(v));
                }
            } else if (group == "Photo") {
                if (name == "MakerNote" || name == "InteroperabilityTag")
                    continue;
                PropertyValue v = valueOf(d, name);
                if (v.type() != PropertyValue::Type::None)
                    ex.set(name, std::move(v));
            } else if (group == "GPSInfo") {
                PropertyValue v = valueOf(d, name);
                if (v.type() != PropertyValue::Type::None)
                    gps.set(name, std::move(v));
            }
        } catch (const std::exception&) {
            // A malformed value is left out; the rest of the group is kept.
        }
    }
    if (const PropertyValue* o = tiff.find("Orientation"))
        props.set(kPropOrientation, PropertyValue(o->toInt(1)));
    if (!tiff.empty()) props.set(kPropTIFFDictionary, PropertyValue(tiff));
    if (!ex.empty()) props.set(kPropExifDictionary, PropertyValue(ex));
    if (!gps.empty()) props.set(kPropGPSDictionary, PropertyValue(gps));
}

void propertiesFromIptc(const Exiv2::IptcData& iptc, Properties& props)
{
    Properties group;
    for (const auto& d : iptc) {
        if (d.recordName() != "Application2" || d.tagName().rfind("0x", 0) == 0)
            continue;
        const std::string name = d.tagName();
        const std::string text = d.toString();
        if (PropertyValue* existing = group.find(name)) {
            PropertyArray a = existing->type() == PropertyValue::Type::Array
                                  ? existing->array() : PropertyArray{*existing};
            a.emplace_back(text);
            *existing = PropertyValue(std::move(a));
        } else {
            group.set(name, PropertyValue(text));
        }
    }
    if (!group.empty())
        props.set(kPropIPTCDictionary, PropertyValue(group));
}

std::string rationalText(double v, bool isSigned)
{
    if (!std::isfinite(v))
        return "0/1";
    // Exact for integers and common fractions; otherwise six significant digits.
    if (v == std::floor(v) && std::fabs(v) < 2147483647.0)
        return std::to_string(int64_t(v)) + "/1";
    Exiv2::Rational r = Exiv2::floatToRationalCast(float(v));
    if (!isSigned && r.first < 0)
        r.first = 0;
    return std::to_string(r.first) + "/" + std::to_string(r.second);
}

// Sets one EXIF entry from a property value; false when the tag is unknown or the value does
// not fit its type.
bool setExif(Exiv2::ExifData& exif, const std::string& key, const PropertyValue& v)
{
    try {
        Exiv2::ExifKey k(key);
        const Exiv2::TypeId t = k.defaultTypeId();
        std::string text;
        const PropertyArray items = v.type() == PropertyValue::Type::Array ? v.array() : PropertyArray{v};
        if (t == Exiv2::asciiString || t == Exiv2::string) {
            text = v.toText();
        } else if (t == Exiv2::comment) {
            text = v.toText();
            const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
            text = std::string(ascii ? "charset=Ascii " : "charset=Unicode ") + text;
        } else if (t == Exiv2::unsignedRational || t == Exiv2::signedRational) {
            for (size_t i = 0; i < items.size(); ++i)
                text += (i ? " " : "") + rationalText(items[i].toDouble(), t == Exiv2::signedRational);
        } else {
            if (v.type() == PropertyValue::Type::Text && t == Exiv2::undefined) {
                // Version fields and the like, given as text: their bytes.
                for (size_t i = 0; i < v.toText().size(); ++i)
                    text += (i ? " " : "") + std::to_string(int(uint8_t(v.toText()[i])));
            } else {
                for (size_t i = 0; i < items.size(); ++i)
                    text += (i ? " " : "") + std::to_string(items[i].toInt());
            }
        }
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(t);
        if (value->read(text) != 0)
            return false;
        exif.add(k, value.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void exifFromProperties(const Properties& props, Exiv2::ExifData& exif)
{
    auto put = [&exif](const std::string& key, const PropertyValue& v) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            exif.erase(it);
        setExif(exif, key, v);
    };
    if (const Properties* tiff = props.group(kPropTIFFDictionary))
        for (const auto& kv : tiff->items())
            if (tiffGroupTags().count(kv.first) && kv.first != "Compression")
                put("Exif.Image." + kv.first, kv.second);
    if (const PropertyValue* o = props.find(kPropOrientation))
        put("Exif.Image.Orientation", PropertyValue(o->toInt(1)));
    if (const Properties* ex = props.group(kPropExifDictionary))
        for (const auto& kv : ex->items())
            put("Exif.Photo." + kv.first, kv.second);
    if (const Properties* gps = props.group(kPropGPSDictionary))
        for (const auto& kv : gps->items())
            put("Exif.GPSInfo." + kv.first, kv.second);
}

void iptcFromProperties(const Properties& props, Exiv2::IptcData& iptc)
{
    const Properties* group = props.group(kPropIPTCDictionary);
    if (!group)
        return;
    bool nonAscii = false;
    for (const auto& kv : group->items()) {
        const PropertyArray items = kv.second.type() == PropertyValue::Type::Array
                                        ? kv.second.array() : PropertyArray{kv.second};
        for (const auto& item : items) {
            try {
                Exiv2::IptcKey k("Iptc.Application2." + kv.first);
                Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(k.tag(), k.record()));
                const std::string text = item.toText();
                nonAscii |= std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0x80; });
                if (value->read(text) == 0)
                    iptc.add(k, value.get());
            } catch (const std::exception&) {
            }
        }
    }
    if (nonAscii && iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet")) == iptc.end())
        iptc["Iptc.Envelope.CharacterSet"] = "\033%G"; // UTF-8
}

// Whether exiv2 reads the bytes as a photograph's container: JPEG, PNG, TIFF and the camera
// formats. exiv2 also takes video containers (QuickTime, RIFF, Matroska, ASF), and its readers of
// those loop without end on a few damaged bytes, taking gigabytes meanwhile: an 85-byte file
// with a camera brand in a QuickTime-like header did. No photograph keeps its metadata in one.
bool photographContainer(const uint8_t* data, size_t size)
{
    switch (Exiv2::ImageFactory::getType(data, long(size))) {
    case Exiv2::ImageType::jpeg:
    case Exiv2::ImageType::png:
    case Exiv2::ImageType::tiff:
    case Exiv2::ImageType::cr2:
    case Exiv2::ImageType::crw:
    case Exiv2::ImageType::mrw:
    case Exiv2::ImageType::orf:
    case Exiv2::ImageType::raf:
    case Exiv2::ImageType::rw2:
        return true;
    default:
        return false;
    }
}

constexpr char kMainXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";          // with its NUL: 29 bytes
constexpr char kExtendedXmpNamespace[] = "http://ns.adobe.com/xmp/extension/"; // with its NUL: 35 bytes
constexpr size_t kGuidLength = 32;

// Walks a JPEG's marker segments before its first scan, calling `visit(marker, at, length)` for
// each (`at` its 0xFF, `length` its length field: the payload is the length - 2 bytes from at + 4).
// Answers where the walk ended (the first scan's marker, or the end), or 0 where the file is no
// JPEG or a segment's length does not hold together.
template <typename Visit>
size_t walkJpegSegments(const uint8_t* data, size_t size, Visit visit)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t p = 2;
    while (p + 4 <= size && data[p] == 0xFF && data[p + 1] != 0xDA && data[p + 1] != 0xD9) {
        if (data[p + 1] == 0xFF) { // fill byte
            ++p;
            continue;
        }
        const size_t length = size_t(data[p + 2]) << 8 | data[p + 3];
        if (length < 2 || p + 2 + length > size)
            return 0;
        visit(data[p + 1], p, length);
        p += 2 + length;
    }
    return p;
}

bool opensWith(const uint8_t* payload, size_t n, const char* ns, size_t nsSize)
{
    return n >= nsSize && std::memcmp(payload, ns, nsSize) == 0;
}

// The payloads of a JPEG's APP1 segments of extended XMP that carry `guid`, in file order.
std::vector<std::vector<uint8_t>> jpegExtendedXmp(const uint8_t* data, size_t size, const std::string& guid)
{
    std::vector<std::vector<uint8_t>> segments;
    if (guid.size() != kGuidLength)
        return segments;
    const size_t header = sizeof kExtendedXmpNamespace + kGuidLength + 8; // + full length, offset
    walkJpegSegments(data, size, [&](uint8_t marker, size_t at, size_t length) {
        const uint8_t* payload = data + at + 4;
        const size_t n = length - 2;
        if (marker == 0xE1 && n > header && opensWith(payload, n, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace) &&
            std::memcmp(payload + sizeof kExtendedXmpNamespace, guid.data(), kGuidLength) == 0)
            segments.emplace_back(payload, payload + n);
    });
    return segments;
}

// `jpeg` with `segments` (extended XMP) right after its main XMP segment and no other segment of
// extended XMP (one that its main packet no longer names describes nothing); as it is where it has
// no main XMP or its markers do not hold together.
std::vector<uint8_t> withExtendedXmp(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& segments)
{
    const uint8_t* data = jpeg.data();
    std::vector<uint8_t> out(data, data + std::min<size_t>(2, jpeg.size()));
    bool placed = false;
    const size_t end = walkJpegSegments(data, jpeg.size(), [&](uint8_t marker, size_t at, size_t length) {
        const uint8_t* payload = data + at + 4;
        const size_t n = length - 2;
        const bool app1 = marker == 0xE1;
        if (!(app1 && opensWith(payload, n, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace)))
            out.insert(out.end(), data + at, data + at + 2 + length);
        if (app1 && !placed && opensWith(payload, n, kMainXmpNamespace, sizeof kMainXmpNamespace)) {
            for (const std::vector<uint8_t>& segment : segments) {
                const size_t l = segment.size() + 2;
                out.insert(out.end(), {0xFF, 0xE1, uint8_t(l >> 8), uint8_t(l & 0xFF)});
                out.insert(out.end(), segment.begin(), segment.end());
            }
            placed = true;
        }
    });
    if (segments.empty() || end == 0 || !placed)
        return jpeg;
    out.insert(out.end(), data + end, data + jpeg.size());
    return out;
}

std::string pathToKey(const std::string& path)
{
    const size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    return "Xmp." + path.substr(0, colon) + "." + path.substr(colon + 1);
}

std::string keyToPath(const Exiv2::Xmpdatum& d)
{
    return d.groupName() + ":" + d.tagName();
}

} // namespace

// ---------------------------------------------------------------------------------------------
struct MetadataTree::Data {
    Exiv2::XmpData xmp;
    // What a JPEG's main XMP packet could not hold lies in further APP1 segments, named by the
    // packet's xmpNote:HasExtendedXMP; exiv2 reads the main packet alone. The segments are kept as
    // they came (each carries the name it answers to) and written back while the tree still names
    // them.
    std::vector<std::vector<uint8_t>> extendedSegments;
};

namespace {

// What a JPEG's main XMP packet may take: one APP1 segment, less the namespace that opens it, and
// a kilobyte to spare for a writer that serialises the same tree a little longer.
constexpr size_t kMainPacketRoom = 65533 - sizeof kMainXmpNamespace - 1024;
// The bytes of extended XMP in one segment: what its namespace, GUID, full length and offset leave.
constexpr size_t kExtendedChunk = 65533 - sizeof kExtendedXmpNamespace - kGuidLength - 8;
const char* const kHasExtendedKey = "Xmp.xmpNote.HasExtendedXMP";

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::string encodeXmp(const Exiv2::XmpData& xmp, uint16_t options)
{
    std::string packet;
    Exiv2::XmpParser::encode(packet, xmp, options);
    return packet;
}

// The extended XMP carried in with a tree, put together and read; empty where its segments do not
// make up one packet.
Exiv2::XmpData carriedExtended(const MetadataTree::Data& d)
{
    Exiv2::XmpData out;
    if (d.extendedSegments.empty())
        return out;
    const size_t header = sizeof kExtendedXmpNamespace + kGuidLength; // then full length, offset
    const uint32_t full = bigEndian32(d.extendedSegments.front().data() + header);
    // Each segment brings at most kExtendedChunk bytes: a length beyond what they can fill is false.
    if (full == 0 || full > d.extendedSegments.size() * kExtendedChunk)
        return out;
    std::string packet(full, '\0');
    size_t filled = 0;
    for (const std::vector<uint8_t>& s : d.extendedSegments) {
        const uint32_t offset = bigEndian32(s.data() + header + 4);
        const size_t n = s.size() - header - 8;
        if (bigEndian32(s.data() + header) != full || offset > full || n > full - offset)
            return out;
        std::memcpy(&packet[offset], s.data() + header + 8, n);
        filled += n;
    }
    if (filled != full)
        return out;
    try {
        if (Exiv2::XmpParser::decode(out, packet) != 0)
            out.clear();
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

// A JPEG's XMP: the data of its main packet and the extended XMP that packet names, as APP1
// payloads. The extended XMP carried in is kept as it came while the tree still names it and the
// main packet fits its segment. XMP too large for one segment keeps its smaller properties in the
// main packet and moves the largest whole (with what the tree carried in) to extended XMP, named
// by the MD5 of its packet, as XMP writers do.
struct JpegXmp {
    Exiv2::XmpData main;
    std::string mainPacket; // `main` serialised as the JPEG carries it
    std::vector<std::vector<uint8_t>> extended;
};

// The GUID that segments of extended XMP carry after their namespace; empty where there are none.
std::string guidOf(const std::vector<std::vector<uint8_t>>& segments)
{
    if (segments.empty())
        return {};
    const uint8_t* guid = segments.front().data() + sizeof kExtendedXmpNamespace;
    return std::string(guid, guid + kGuidLength);
}

JpegXmp jpegXmp(const Exiv2::XmpData& all, const MetadataTree::Data* carried)
{
    JpegXmp x;
    const auto note = all.findKey(Exiv2::XmpKey(kHasExtendedKey));
    const bool named = carried && !carried->extendedSegments.empty() && note != all.end() &&
                       note->toString() == guidOf(carried->extendedSegments);
    x.mainPacket = encodeXmp(all, Exiv2::XmpParser::useCompactFormat);
    if (x.mainPacket.size() <= kMainPacketRoom) {
        x.main = all;
        if (named)
            x.extended = carried->extendedSegments;
        return x;
    }
    Exiv2::XmpData whole = all;
    if (named)
        for (const Exiv2::Xmpdatum& d : carriedExtended(*carried))
            if (whole.findKey(Exiv2::XmpKey(d.key())) == whole.end())
                whole.add(d);
    const auto old = whole.findKey(Exiv2::XmpKey(kHasExtendedKey));
    if (old != whole.end())
        whole.erase(old);
    // A property goes whole: an array's or structure's items with it.
    const auto topOf = [](const std::string& key) { return key.substr(0, key.find_first_of("[/")); };
    std::map<std::string, size_t> sizes;
    for (const Exiv2::Xmpdatum& d : whole)
        sizes[topOf(d.key())] += d.key().size() + d.toString().size();
    std::vector<std::pair<size_t, std::string>> largestFirst;
    for (const auto& [top, size] : sizes)
        largestFirst.emplace_back(size, top);
    std::sort(largestFirst.begin(), largestFirst.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::set<std::string> moved;
    Exiv2::XmpData rest;
    for (const auto& property : largestFirst) {
        moved.insert(property.second);
        x.main.clear();
        rest.clear();
        for (const Exiv2::Xmpdatum& d : whole)
            (moved.count(topOf(d.key())) ? rest : x.main).add(d);
        x.main[kHasExtendedKey] = std::string(kGuidLength, '0');
        x.mainPacket = encodeXmp(x.main, Exiv2::XmpParser::useCompactFormat);
        if (x.mainPacket.size() <= kMainPacketRoom)
            break;
    }
    const std::string packet =
        encodeXmp(rest, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitPacketWrapper);
    const std::string guid =
        QCryptographicHash::hash(QByteArray::fromStdString(packet), QCryptographicHash::Md5).toHex().toUpper().toStdString();
    x.main[kHasExtendedKey] = guid; // as long as the placeholder it was measured with
    x.mainPacket = encodeXmp(x.main, Exiv2::XmpParser::useCompactFormat);
    const auto bigEndian = [](std::vector<uint8_t>& out, size_t v) {
        out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    for (size_t offset = 0; offset < packet.size(); offset += kExtendedChunk) {
        std::vector<uint8_t> segment(kExtendedXmpNamespace, kExtendedXmpNamespace + sizeof kExtendedXmpNamespace);
        segment.insert(segment.end(), guid.begin(), guid.end());
        bigEndian(segment, packet.size());
        bigEndian(segment, offset);
        const size_t n = std::min(kExtendedChunk, packet.size() - offset);
        segment.insert(segment.end(), packet.begin() + long(offset), packet.begin() + long(offset + n));
        x.extended.push_back(std::move(segment));
    }
    return x;
}

} // namespace

MetadataTree::MetadataTree() : m_data(std::make_unique<Data>()) { initExiv2(); }
MetadataTree::MetadataTree(const MetadataTree& o) : m_data(std::make_unique<Data>(*o.m_data)) {}
MetadataTree& MetadataTree::operator=(const MetadataTree& o)
{
    *m_data = *o.m_data;
    return *this;
}
MetadataTree::~MetadataTree() = default;

std::unique_ptr<MetadataTree> MetadataTree::fromPacket(const std::string& packet)
{
    initExiv2();
    auto tree = std::make_unique<MetadataTree>();
    try {
        if (Exiv2::XmpParser::decode(tree->m_data->xmp, packet) != 0)
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    return tree;
}

std::string MetadataTree::packet() const
{
    std::string out;
    try {
        Exiv2::XmpParser::encode(out, m_data->xmp, Exiv2::XmpParser::useCompactFormat);
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

std::vector<std::string> MetadataTree::paths() const
{
    std::vector<std::string> p;
    for (const auto& d : m_data->xmp)
        p.push_back(keyToPath(d));
    return p;
}

void MetadataTree::enumerateTags(
    const std::function<bool(const std::string&, const std::string&)>& visitor) const
{
    for (const auto& d : m_data->xmp)
        if (!visitor(keyToPath(d), d.toString()))
            return;
}

bool MetadataTree::contains(const std::string& path) const
{
    const std::string key = pathToKey(path);
    if (key.empty())
        return false;
    try {
        return m_data->xmp.findKey(Exiv2::XmpKey(key)) != m_data->xmp.end();
    } catch (const std::exception&) {
        return false;
    }
}

std::string MetadataTree::value(const std::string& path) const
{
    const std::string key = pathToKey(path);
    try {
        auto it = key.empty() ? m_data->xmp.end() : m_data->xmp.findKey(Exiv2::XmpKey(key));
        return it == m_data->xmp.end() ? std::string() : it->toString();
    } catch (const std::exception&) {
        return {};
    }
}

bool MetadataTree::setValue(const std::string& path, const std::string& value)
{
    const std::string key = pathToKey(path);
    if (key.empty())
        return false;
    try {
        m_data->xmp[key] = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MetadataTree::remove(const std::string& path)
{
    const std::string key = pathToKey(path);
    if (key.empty())
        return false;
    try {
        auto it = m_data->xmp.findKey(Exiv2::XmpKey(key));
        if (it == m_data->xmp.end())
            return false;
        m_data->xmp.erase(it);
        // Nested entries of a removed structure or array go with it.
        const std::string prefix = key + "[";
        const std::string structPrefix = key + "/";
        for (auto i = m_data->xmp.begin(); i != m_data->xmp.end();) {
            const std::string k = i->key();
            if (k.rfind(prefix, 0) == 0 || k.rfind(structPrefix, 0) == 0)
                i = m_data->xmp.erase(i);
            else
                ++i;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MetadataTree::empty() const { return m_data->xmp.empty(); }

// ---------------------------------------------------------------------------------------------
namespace detail {

void readMetadata(const uint8_t* data, size_t size, const std::string& type, Properties& props,
                  std::unique_ptr<MetadataTree>& xmp)
{
    initExiv2();
    if (type == kTypeBMP || type == kTypeGIF || type == kTypeHEIC)
        return;
    try {
        if (!photographContainer(data, size))
            return;
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get())
            return;
        image->readMetadata();
        propertiesFromExif(image->exifData(), props);
        propertiesFromIptc(image->iptcData(), props);
        if (!image->xmpData().empty()) {
            xmp = std::make_unique<MetadataTree>();
            xmp->data()->xmp = image->xmpData();
            if (type == kTypeJPEG)
                xmp->data()->extendedSegments = jpegExtendedXmp(data, size, xmp->value("xmpNote:HasExtendedXMP"));
        }
    } catch (const std::exception&) {
        // Broken metadata leaves the properties the codec found; the pixels may still decode.
    }
}

void propertiesFromExifBlock(const std::vector<uint8_t>& tiffBlock, Properties& props)
{
    initExiv2();
    if (tiffBlock.size() < 8)
        return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, tiffBlock.data(), uint32_t(tiffBlock.size()));
        propertiesFromExif(exif, props);
    } catch (const std::exception&) {
    }
}

std::vector<uint8_t> exifBlock(const Properties& props)
{
    initExiv2();
    try {
        Exiv2::ExifData exif;
        exifFromProperties(props, exif);
        if (exif.empty())
            return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return blob;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<uint8_t> iptcApp13Payload(const Properties& props)
{
    initExiv2();
    try {
        Exiv2::IptcData iptc;
        iptcFromProperties(props, iptc);
        if (iptc.empty())
            return {};
        Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
        if (irb.size_ <= 0)
            return {};
        static const char header[] = "Photoshop 3.0";
        std::vector<uint8_t> out(header, header + sizeof header); // includes the zero byte
        out.insert(out.end(), irb.pData_, irb.pData_ + irb.size_);
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::vector<uint8_t>> jpegXmpPayloads(const MetadataTree& xmp)
{
    try {
        JpegXmp x = jpegXmp(xmp.data()->xmp, xmp.data());
        std::vector<std::vector<uint8_t>> payloads(
            1, std::vector<uint8_t>(kMainXmpNamespace, kMainXmpNamespace + sizeof kMainXmpNamespace));
        payloads.front().insert(payloads.front().end(), x.mainPacket.begin(), x.mainPacket.end());
        for (std::vector<uint8_t>& segment : x.extended)
            payloads.push_back(std::move(segment));
        return payloads;
    } catch (const std::exception&) {
        return {};
    }
}

bool embedMetadata(std::vector<uint8_t>& file, const Properties& props, const MetadataTree* xmp,
                   std::string& error)
{
    initExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (!image.get()) {
            error = "metadata: unknown container";
            return false;
        }
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exifFromProperties(props, exif);
        image->setExifData(exif);
        Exiv2::IptcData iptc;
        iptcFromProperties(props, iptc);
        image->setIptcData(iptc);
        if (xmp && !xmp->empty())
            image->setXmpData(xmp->data()->xmp);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        std::vector<uint8_t> out(size_t(io.size()));
        io.seek(0, Exiv2::BasicIo::beg);
        if (!out.empty() && io.read(out.data(), long(out.size())) != long(out.size())) {
            io.close();
            error = "metadata: cannot read back the file";
            return false;
        }
        io.close();
        file.swap(out);
        return true;
    } catch (const std::exception& e) {
        error = std::string("metadata: ") + e.what();
        return false;
    }
}

} // namespace detail

bool copyImageSource(const std::string& destPath, const ImageSource& source,
                     const CopyOptions& options, std::string* error)
{
    initExiv2();
    std::vector<uint8_t> bytes(source.bytes(), source.bytes() + source.byteCount());
    if (bytes.empty()) {
        if (error) *error = "copy: empty source";
        return false;
    }
    if (options.mergeMetadata && options.metadata && !options.metadata->empty()) {
        try {
            Exiv2::Image::AutoPtr image = photographContainer(bytes.data(), bytes.size())
                                              ? Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()))
                                              : Exiv2::Image::AutoPtr();
            if (!image.get()) {
                if (error) *error = "copy: unknown container";
                return false;
            }
            image->readMetadata();
            Exiv2::XmpData merged = image->xmpData();
            for (const auto& d : options.metadata->data()->xmp) {
                auto it = merged.findKey(Exiv2::XmpKey(d.key()));
                if (it != merged.end())
                    merged.erase(it);
                merged.add(d);
            }
            // exiv2 writes the main packet of a JPEG alone: the extended XMP goes in after it.
            const bool jpeg = image->imageType() == Exiv2::ImageType::jpeg;
            JpegXmp split;
            if (jpeg)
                split = jpegXmp(merged, options.metadata->data());
            image->setXmpData(jpeg ? split.main : merged);
            // The IPTC record follows the merged XMP, as the platform's merge keeps them in step.
            Exiv2::IptcData iptc = image->iptcData();
            Exiv2::copyXmpToIptc(merged, iptc);
            image->setIptcData(iptc);
            image->writeMetadata();
            Exiv2::BasicIo& io = image->io();
            io.open();
            bytes.resize(size_t(io.size()));
            io.seek(0, Exiv2::BasicIo::beg);
            const long got = bytes.empty() ? 0 : io.read(bytes.data(), long(bytes.size()));
            io.close();
            if (got != long(bytes.size())) {
                if (error) *error = "copy: cannot read back the merged file";
                return false;
            }
            if (!split.extended.empty())
                bytes = withExtendedXmp(bytes, split.extended);
        } catch (const std::exception& e) {
            if (error) *error = std::string("copy: ") + e.what();
            return false;
        }
    }
    return writeFileAtomically(destPath, bytes, error);
}

} // namespace imageio
