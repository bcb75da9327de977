#include "LMVPDFNesting.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lmvpdf {

namespace {

// Finds a fixed text in bytes that arrive in pieces (Knuth-Morris-Pratt, so that no match is
// missed where a partial match overlaps the real one).
class PatternFinder
{
public:
    explicit PatternFinder(const char* pattern)
        : m_pattern(pattern), m_fail(m_pattern.size(), 0)
    {
        for (size_t i = 1, k = 0; i < m_pattern.size(); ++i) {
            while (k > 0 && m_pattern[i] != m_pattern[k])
                k = m_fail[k - 1];
            if (m_pattern[i] == m_pattern[k])
                ++k;
            m_fail[i] = k;
        }
    }

    void reset() { m_matched = 0; }

    // True when `c` completes the pattern.
    bool push(char c)
    {
        while (m_matched > 0 && c != m_pattern[m_matched])
            m_matched = m_fail[m_matched - 1];
        if (c == m_pattern[m_matched])
            ++m_matched;
        if (m_matched == m_pattern.size()) {
            m_matched = 0;
            return true;
        }
        return false;
    }

private:
    std::string m_pattern;
    std::vector<size_t> m_fail;
    size_t m_matched = 0;
};

bool isWhite(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

int hexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A name with its #xx escapes written out, as PoDoFo reads it: "/Obj#53tm" is "/ObjStm".
std::string unescapedName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '#' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 && hexValue(name[i + 2]) >= 0) {
            out.push_back(char(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2])));
            i += 2;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

bool isDelimiter(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
           || c == '/' || c == '%';
}

// The PDF lexer cut down to what nesting needs: comments, strings and stream data are passed over,
// "<<" and "[" open a level, ">>" and "]" close one. Object streams compressed with FlateDecode
// alone are inflated and their objects scanned by a scanner of their own.
class NestingScanner
{
public:
    explicit NestingScanner(bool readObjectStreams)
        : m_readObjectStreams(readObjectStreams)
    {
    }
    ~NestingScanner() { endInflating(); }
    NestingScanner(const NestingScanner&) = delete;
    NestingScanner& operator=(const NestingScanner&) = delete;

    int deepest() const { return std::max(m_deepest, m_innerDeepest); }

    void feed(const unsigned char* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (m_state == State::Stream) {
                i = streamData(p, n, i);
                continue;
            }
            step(p[i]);
        }
    }

private:
    enum class State { Tokens, Comment, String, HexString, Stream };

    void resetObject()
    {
        m_objectStream = m_otherFilter = false;
        m_flate = 0;
    }

    void open()
    {
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
    }

    void close() { m_depth = std::max(0, m_depth - 1); }

    void step(unsigned char c)
    {
        switch (m_state) {
        case State::Comment:
            if (c == '\r' || c == '\n')
                m_state = State::Tokens;
            return;
        case State::String:
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '(')
                ++m_parens;
            else if (c == ')' && --m_parens == 0)
                m_state = State::Tokens;
            return;
        case State::HexString:
            if (c == '>')
                m_state = State::Tokens;
            return;
        case State::Stream:
            return;
        case State::Tokens:
            break;
        }
        // A "<" or ">" waits for the next byte: doubled, it opens or closes a dictionary.
        if (m_lessPending) {
            m_lessPending = false;
            if (c == '<') {
                open();
                return;
            }
            m_state = State::HexString;
            step(c);
            return;
        }
        if (m_greaterPending) {
            m_greaterPending = false;
            if (c == '>') {
                close();
                return;
            }
        }
        if (!isWhite(c) && !isDelimiter(c)) {
            if (m_word.size() < 64)
                m_word.push_back(char(c));
            return;
        }
        if (c == '/') {
            endWord(c);
            m_word = "/";
            return;
        }
        endWord(c);
        if (m_state == State::Stream)
            return;
        switch (c) {
        case '%': m_state = State::Comment; break;
        case '(': m_state = State::String; m_parens = 1; m_escape = false; break;
        case '<': m_lessPending = true; break;
        case '>': m_greaterPending = true; break;
        case '[': open(); break;
        case ']': close(); break;
        default: break;
        }
    }

    // Ends the word in progress at the byte `c` that follows it.
    void endWord(unsigned char c)
    {
        const std::string word = !m_word.empty() && m_word[0] == '/' ? unescapedName(m_word) : m_word;
        m_word.clear();
        if (word.empty())
            return;
        if (word[0] == '/') {
            if (word == "/ObjStm")
                m_objectStream = true;
            else if (word == "/FlateDecode" || word == "/Fl")
                ++m_flate;
            else if (word == "/DecodeParms" || word == "/DP" || word == "/LZWDecode" || word == "/LZW"
                     || word == "/ASCII85Decode" || word == "/A85" || word == "/ASCIIHexDecode" || word == "/AHx"
                     || word == "/RunLengthDecode" || word == "/RL" || word == "/Crypt")
                m_otherFilter = true;
            return;
        }
        if (word == "obj" || word == "endobj" || word == "trailer" || word == "xref") {
            // PoDoFo parses each object from its own start: an object left open by damage does
            // not make the next one deeper.
            m_depth = 0;
            resetObject();
        } else if (word == "stream" && m_readObjectStreams) {
            // (In the scanner of an object stream's objects the word starts nothing: they hold no
            // streams, and passing over what follows it would hide that.) The data starts after
            // the end of the line; a CR is followed by an LF.
            m_state = State::Stream;
            m_skipLineFeed = c == '\r';
            m_endFinder.reset();
            if (m_objectStream && m_flate == 1 && !m_otherFilter)
                startInflating();
        }
    }

    // Passes over stream data from p[i] to the end of the stream or of the piece; answers the
    // index of the last byte taken.
    size_t streamData(const unsigned char* p, size_t n, size_t i)
    {
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (p[i] == '\n')
                return i;
        }
        const size_t start = i;
        for (; i < n; ++i) {
            if (m_endFinder.push(char(p[i]))) {
                inflate(p + start, i + 1 - start);
                endInflating();
                m_state = State::Tokens;
                resetObject();
                return i;
            }
        }
        inflate(p + start, n - start);
        return n - 1;
    }

    void startInflating()
    {
        m_zlib = std::make_unique<z_stream>();
        std::memset(m_zlib.get(), 0, sizeof(z_stream));
        if (inflateInit(m_zlib.get()) != Z_OK) {
            m_zlib.reset();
            return;
        }
        m_inner = std::make_unique<NestingScanner>(false);
    }

    // The stream's bytes into zlib and what comes out into the scanner of the object stream. Bytes
    // after the end of the compressed data (the end of line, "endstream") are not zlib's.
    void inflate(const unsigned char* p, size_t n)
    {
        if (!m_zlib || n == 0)
            return;
        unsigned char out[16384];
        m_zlib->next_in = const_cast<unsigned char*>(p);
        m_zlib->avail_in = static_cast<uInt>(n);
        while (m_zlib->avail_in > 0) {
            m_zlib->next_out = out;
            m_zlib->avail_out = sizeof out;
            const int rc = ::inflate(m_zlib.get(), Z_NO_FLUSH);
            m_inner->feed(out, sizeof out - m_zlib->avail_out);
            m_innerDeepest = std::max(m_innerDeepest, m_inner->deepest());
            if (rc != Z_OK) {
                // The end of the data, or data zlib cannot read (PoDoFo then cannot either).
                endInflating();
                return;
            }
        }
    }

    void endInflating()
    {
        if (m_zlib)
            inflateEnd(m_zlib.get());
        m_zlib.reset();
        m_inner.reset();
    }

    const bool m_readObjectStreams;
    State m_state = State::Tokens;
    int m_depth = 0;
    int m_deepest = 0;
    int m_innerDeepest = 0;
    int m_parens = 0;
    bool m_escape = false;
    bool m_lessPending = false;
    bool m_greaterPending = false;
    bool m_skipLineFeed = false;
    std::string m_word;
    // What the current object's dictionary said so far: whether its stream is an object stream
    // this scanner can read.
    bool m_objectStream = false;
    int m_flate = 0; // FlateDecode filters named: one is read here, two or more are not
    bool m_otherFilter = false;
    PatternFinder m_endFinder{"endstream"};
    std::unique_ptr<z_stream> m_zlib;
    std::unique_ptr<NestingScanner> m_inner;
};

} // namespace

int nestingDepth(const char* path, int stopAbove)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return -1;
    NestingScanner scanner(true);
    std::vector<unsigned char> buffer(1 << 16);
    bool readError = false;
    while (scanner.deepest() <= stopAbove) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        scanner.feed(buffer.data(), got);
        if (got < buffer.size()) {
            readError = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    return readError ? -1 : scanner.deepest();
}

} // namespace lmvpdf
