// Property dictionaries and the key names the platform layer reads and writes.
#include "imageio/ImageIO.h"

#include <cstdlib>

namespace imageio {

// Holds image metadata as a tree of tagged values: a PropertyValue carries a number, a text, an
// array or a nested dictionary, told apart by m_type, and Properties maps string keys to such
// values. The numeric conversions switch on that tag and return the caller's fallback where no
// number can be had. Lookups answer null for an absent key or a value of another type, so a caller
// can probe nested groups without testing types first.
const char* const kPropOrientation = "Orientation";
const char* const kPropDPIWidth = "DPIWidth";
const char* const kPropDPIHeight = "DPIHeight";
const char* const kPropDepth = "Depth";
const char* const kPropPixelWidth = "PixelWidth";
const char* const kPropPixelHeight = "PixelHeight";
const char* const kPropHasAlpha = "HasAlpha";
const char* const kPropColorModel = "ColorModel";
const char* const kPropProfileName = "ProfileName";
const char* const kPropFileSize = "FileSize";
const char* const kPropExifDictionary = "{Exif}";
const char* const kPropTIFFDictionary = "{TIFF}";
const char* const kPropIPTCDictionary = "{IPTC}";
const char* const kPropGPSDictionary = "{GPS}";
const char* const kDestQuality = "ImageCompressionQuality";

PropertyValue::PropertyValue() = default;
PropertyValue::PropertyValue(int v) : m_type(Type::Integer), m_int(v) {}
PropertyValue::PropertyValue(int64_t v) : m_type(Type::Integer), m_int(v) {}
PropertyValue::PropertyValue(double v) : m_type(Type::Real), m_real(v) {}
// A null pointer becomes an empty text, since std::string cannot be built from null.
PropertyValue::PropertyValue(const char* v) : m_type(Type::Text), m_text(v ? v : "") {}
PropertyValue::PropertyValue(std::string v) : m_type(Type::Text), m_text(std::move(v)) {}
PropertyValue::PropertyValue(PropertyArray v) : m_type(Type::Array), m_array(std::move(v)) {}
PropertyValue::PropertyValue(const Properties& v)
    : m_type(Type::Dictionary), m_dict(std::make_unique<Properties>(v)) {}
// The dictionary sits behind a unique_ptr, so it has to be cloned by hand; the copy shares nothing
// with the source.
PropertyValue::PropertyValue(const PropertyValue& o)
    : m_type(o.m_type), m_int(o.m_int), m_real(o.m_real), m_text(o.m_text), m_array(o.m_array),
      m_dict(o.m_dict ? std::make_unique<Properties>(*o.m_dict) : nullptr) {}
PropertyValue::PropertyValue(PropertyValue&& o) noexcept = default;
PropertyValue& PropertyValue::operator=(const PropertyValue& o)
{
    if (this != &o) {
        // The copy is complete before the old contents go, so a failed allocation leaves this
        // value as it was, and assigning an element of this value's own array or dictionary works.
        PropertyValue copy(o);
        *this = std::move(copy);
    }
    return *this;
}
PropertyValue& PropertyValue::operator=(PropertyValue&& o) noexcept = default;
PropertyValue::~PropertyValue() = default;

namespace {

// A number as a whole number where a 64-bit integer holds it, else the fallback: converting a
// value outside (a text of "1e300" in a file's metadata) is undefined, and in practice gives
// the lowest integer.
int64_t wholeNumber(double v, int64_t fallback)
{
    // The upper bound is exclusive because 2^63 is a double but 2^63 - 1 is not. NaN fails both
    // comparisons and gives the fallback; 2.9 gives 2.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? int64_t(v) : fallback;
}

} // namespace

int64_t PropertyValue::toInt(int64_t fallback) const
{
    switch (m_type) {
    case Type::Integer: return m_int;
    case Type::Real: return wholeNumber(m_real, fallback);
    case Type::Text: {
        // Without this test an empty text would pass as 0, because strtod then stops at the
        // terminator.
        if (m_text.empty())
            return fallback;
        char* end = nullptr;
        const double v = std::strtod(m_text.c_str(), &end);
        // The number must reach the end of the text: "300" gives 300, "300 dpi" the fallback.
        return (end && *end == '\0') ? wholeNumber(v, fallback) : fallback;
    }
    // An array stands for its first element, recursively: (8, 8, 8) reads as 8.
    case Type::Array: return m_array.empty() ? fallback : m_array.front().toInt(fallback);
    default: return fallback;
    }
}

double PropertyValue::toDouble(double fallback) const
{
    switch (m_type) {
    case Type::Integer: return double(m_int);
    case Type::Real: return m_real;
    case Type::Text: {
        if (m_text.empty())
            return fallback;
        char* end = nullptr;
        const double v = std::strtod(m_text.c_str(), &end);
        return (end && *end == '\0') ? v : fallback;
    }
    case Type::Array: return m_array.empty() ? fallback : m_array.front().toDouble(fallback);
    default: return fallback;
    }
}

std::string PropertyValue::toText() const
{
    switch (m_type) {
    case Type::Integer: return std::to_string(m_int);
    case Type::Real: {
        char buf[64];
        // Ten significant digits with trailing zeros dropped, so 72.0 becomes "72".
        std::snprintf(buf, sizeof buf, "%.10g", m_real);
        return buf;
    }
    case Type::Text: return m_text;
    case Type::Array: {
        std::string s;
        // Elements are joined by single spaces, (8, 8, 8) giving "8 8 8"; nested arrays come out
        // flat.
        for (size_t i = 0; i < m_array.size(); ++i)
            s += (i ? " " : "") + m_array[i].toText();
        return s;
    }
    default: return {};
    }
}

const PropertyArray& PropertyValue::array() const
{
    // Static, so that the returned reference stays valid for values that are no array.
    static const PropertyArray empty;
    return m_type == Type::Array ? m_array : empty;
}

const Properties* PropertyValue::dictionary() const
{
    return m_type == Type::Dictionary ? m_dict.get() : nullptr;
}

Properties* PropertyValue::dictionary()
{
    return m_type == Type::Dictionary ? m_dict.get() : nullptr;
}

bool PropertyValue::operator==(const PropertyValue& o) const
{
    if (isNumber() && o.isNumber()) {
        // Two integers are compared as integers, since doubles merge neighbours above 2^53; mixed
        // kinds compare by value, so 72 equals 72.0.
        if (m_type == Type::Integer && o.m_type == Type::Integer)
            return m_int == o.m_int;
        return toDouble() == o.toDouble();
    }
    if (m_type != o.m_type)
        return false;
    switch (m_type) {
    case Type::Text: return m_text == o.m_text;
    case Type::Array: return m_array == o.m_array;
    case Type::Dictionary: return *m_dict == *o.m_dict;
    default: return true;
    }
}

const PropertyValue* Properties::find(const std::string& key) const
{
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

PropertyValue* Properties::find(const std::string& key)
{
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

const Properties* Properties::group(const std::string& key) const
{
    // Null covers both a missing key and a value that is no dictionary; nothing is inserted.
    const PropertyValue* v = find(key);
    return v ? v->dictionary() : nullptr;
}

Properties* Properties::group(const std::string& key)
{
    PropertyValue* v = find(key);
    return v ? v->dictionary() : nullptr;
}

} // namespace imageio
