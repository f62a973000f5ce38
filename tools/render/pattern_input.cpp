#include "pattern_input.h"

#include "drum_engine.h"
#include "groove_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace render
{

namespace
{

uint32_t readLe32 (const uint8_t* p)
{
    return uint32_t (p[0]) | (uint32_t (p[1]) << 8) | (uint32_t (p[2]) << 16) | (uint32_t (p[3]) << 24);
}

bool startsWith (const std::vector<uint8_t>& bytes, std::size_t offset, const char* magic)
{
    const std::size_t n = std::strlen (magic);
    return bytes.size() >= offset + n && std::memcmp (bytes.data() + offset, magic, n) == 0;
}

bool equalsIgnoringCase (const std::string& a, const char* b)
{
    const std::size_t n = std::strlen (b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char (x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char (y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

void appendUtf8 (std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += char (c);
    }
    else if (c < 0x800)
    {
        out += char (0xC0 | (c >> 6));
        out += char (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += char (0xE0 | (c >> 12));
        out += char (0x80 | ((c >> 6) & 0x3F));
        out += char (0x80 | (c & 0x3F));
    }
    else
    {
        out += char (0xF0 | (c >> 18));
        out += char (0x80 | ((c >> 12) & 0x3F));
        out += char (0x80 | ((c >> 6) & 0x3F));
        out += char (0x80 | (c & 0x3F));
    }
}

// Just enough XML to read the framework's state documents and to refuse text
// the plug-in itself would not parse: prolog, nested elements with matching
// tags, quoted attributes with entities, comments, CDATA and processing
// instructions. Only the root element's attributes are kept.
class XmlScanner
{
public:
    explicit XmlScanner (const std::string& text) : s (text) {}

    bool scan()
    {
        if (s.compare (0, 3, "\xEF\xBB\xBF") == 0)
            pos = 3;
        if (! skipMisc (true))
            return false;
        if (! at ("<"))
            return false;
        std::vector<std::string> open;
        bool first = true;
        for (;;)
        {
            // pos is at '<' of a start tag.
            ++pos;
            std::string name;
            std::map<std::string, std::string>* attrs = first ? &rootAttributes : nullptr;
            bool selfClosing = false;
            if (! readStartTag (name, attrs, selfClosing))
                return false;
            if (first)
                rootName = name;
            first = false;
            if (! selfClosing)
                open.push_back (name);
            // Content up to the next start tag, or the end tags that close.
            for (;;)
            {
                if (open.empty())
                    return true;  // trailing content after the root is ignored
                const std::size_t lt = s.find ('<', pos);
                if (lt == std::string::npos)
                    return false;
                pos = lt;
                if (at ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (at ("<![CDATA["))
                {
                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (at ("<?"))
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else if (at ("</"))
                {
                    pos += 2;
                    std::string endName = readName();
                    skipSpace();
                    if (endName != open.back() || ! at (">"))
                        return false;
                    ++pos;
                    open.pop_back();
                }
                else
                {
                    break;  // a child element
                }
            }
        }
    }

    std::string rootName;
    std::map<std::string, std::string> rootAttributes;

private:
    const std::string& s;
    std::size_t pos = 0;

    bool at (const char* t) const { return s.compare (pos, std::strlen (t), t) == 0; }

    bool skipPast (const char* t)
    {
        const std::size_t e = s.find (t, pos);
        if (e == std::string::npos)
            return false;
        pos = e + std::strlen (t);
        return true;
    }

    void skipSpace()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }

    bool skipMisc (bool allowDoctype)
    {
        for (;;)
        {
            skipSpace();
            if (at ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (at ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (allowDoctype && at ("<!DOCTYPE"))
            {
                const std::size_t bracket = s.find ('[', pos);
                const std::size_t close = s.find ('>', pos);
                if (close == std::string::npos)
                    return false;
                if (bracket != std::string::npos && bracket < close)
                {
                    if (! skipPast ("]>"))
                        return false;
                }
                else
                {
                    pos = close + 1;
                }
            }
            else
            {
                return true;
            }
        }
    }

    static bool isNameChar (char c)
    {
        const unsigned char u = static_cast<unsigned char> (c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
               || c == ':' || c == '-' || c == '.';
    }

    std::string readName()
    {
        const std::size_t start = pos;
        while (pos < s.size() && isNameChar (s[pos]))
            ++pos;
        std::string name = s.substr (start, pos - start);
        if (! name.empty() && ((name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.'))
            return std::string();
        return name;
    }

    bool readStartTag (std::string& name, std::map<std::string, std::string>* attrs, bool& selfClosing)
    {
        name = readName();
        if (name.empty())
            return false;
        for (;;)
        {
            const std::size_t before = pos;
            skipSpace();
            if (at ("/>"))
            {
                pos += 2;
                selfClosing = true;
                return true;
            }
            if (at (">"))
            {
                ++pos;
                selfClosing = false;
                return true;
            }
            if (pos == before)
                return false;  // attributes must be separated by white space
            const std::string attrName = readName();
            if (attrName.empty())
                return false;
            skipSpace();
            if (! at ("="))
                return false;
            ++pos;
            skipSpace();
            if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\''))
                return false;
            const char quote = s[pos++];
            const std::size_t end = s.find (quote, pos);
            if (end == std::string::npos)
                return false;
            std::string value;
            if (! decodeEntities (s.substr (pos, end - pos), value))
                return false;
            pos = end + 1;
            if (attrs != nullptr && attrs->count (attrName) == 0)
                (*attrs)[attrName] = value;
        }
    }

    static bool decodeEntities (const std::string& raw, std::string& out)
    {
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            const char c = raw[i];
            if (c == '<')
                return false;
            if (c != '&')
            {
                out += c;
                continue;
            }
            const std::size_t semi = raw.find (';', i);
            if (semi == std::string::npos)
                return false;
            const std::string ent = raw.substr (i + 1, semi - i - 1);
            if (ent == "amp")
                out += '&';
            else if (ent == "lt")
                out += '<';
            else if (ent == "gt")
                out += '>';
            else if (ent == "quot")
                out += '"';
            else if (ent == "apos")
                out += '\'';
            else if (ent.size() > 1 && ent[0] == '#')
            {
                const bool hex = ent[1] == 'x' || ent[1] == 'X';
                const std::string digits = ent.substr (hex ? 2 : 1);
                if (digits.empty() || digits.size() > 8)
                    return false;
                uint32_t v = 0;
                for (char d : digits)
                {
                    int dv;
                    if (d >= '0' && d <= '9')
                        dv = d - '0';
                    else if (hex && d >= 'a' && d <= 'f')
                        dv = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F')
                        dv = d - 'A' + 10;
                    else
                        return false;
                    v = v * (hex ? 16u : 10u) + uint32_t (dv);
                }
                if (v == 0 || v > 0x10FFFF)
                    return false;
                appendUtf8 (out, v);
            }
            else
            {
                return false;
            }
            i = semi;
        }
        return true;
    }
};

int base64Value (char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A state block at offset: "VC2!", 32-bit little-endian length, XML text.
// Returns 1 for a DrumKit state (pattern filled in or error set), 0 when the
// bytes there are no state block at all.
int readStateAt (const std::vector<uint8_t>& bytes, std::size_t offset, PatternInput& result, std::string& error)
{
    if (bytes.size() - offset <= 8)
        return 0;
    const uint32_t declared = readLe32 (bytes.data() + offset + 4);
    if (declared == 0)
        return 0;
    const std::size_t available = bytes.size() - offset - 8;
    std::size_t length = declared < available ? declared : available;
    const char* text = reinterpret_cast<const char*> (bytes.data() + offset + 8);
    const void* nul = std::memchr (text, 0, length);
    if (nul != nullptr)
        length = std::size_t (static_cast<const char*> (nul) - text);
    const std::string xml (text, length);

    XmlScanner scanner (xml);
    if (! scanner.scan())
    {
        error = "plug-in state is not readable XML";
        return 1;
    }
    if (! equalsIgnoringCase (scanner.rootName, "DrumKit"))
    {
        error = "plug-in state is not a Tallowmere Drum Kit state (root element <" + scanner.rootName + ">)";
        return 1;
    }
    const auto found = scanner.rootAttributes.find ("pattern");
    if (found == scanner.rootAttributes.end() || found->second.empty())
    {
        error = "plug-in state holds no pattern";
        return 1;
    }
    std::vector<uint8_t> blob;
    if (! decodeBase64 (found->second, blob))
    {
        error = "plug-in state's pattern is not valid Base64";
        return 1;
    }
    // The plug-in hands at most the largest blob to its engine; do the same.
    if (blob.size() > std::size_t (DRUM_ENGINE_MAX_PATTERN_BLOB_SIZE))
        blob.resize (std::size_t (DRUM_ENGINE_MAX_PATTERN_BLOB_SIZE));
    std::string blobError;
    if (! checkBlob (blob, blobError))
    {
        error = "plug-in state's pattern is refused: " + blobError;
        return 1;
    }
    result.blob = std::move (blob);
    result.fromState = true;
    return 1;
}

}  // namespace

bool readWholeFile (const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    const bool useStdin = path == "-";
    std::FILE* f = useStdin ? stdin : std::fopen (path.c_str(), "rb");
    if (f == nullptr)
    {
        error = std::string ("cannot open: ") + std::strerror (errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    bool ok = true;
    for (;;)
    {
        const std::size_t n = std::fread (chunk, 1, sizeof chunk, f);
        bytes.insert (bytes.end(), chunk, chunk + n);
        if (bytes.size() > maxInputSize)
        {
            error = "too large to hold a pattern (over 16 MiB)";
            ok = false;
            break;
        }
        if (n < sizeof chunk)
        {
            if (std::ferror (f))
            {
                error = std::string ("cannot read: ") + std::strerror (errno);
                ok = false;
            }
            break;
        }
    }
    if (! useStdin)
        std::fclose (f);
    return ok;
}

bool checkBlob (const std::vector<uint8_t>& blob, std::string& error)
{
    switch (drum_engine_check_pattern (blob.data(), blob.size()))
    {
        case DRUM_PATTERN_ACCEPTED: return true;
        case DRUM_PATTERN_TOO_SHORT:
            error = "pattern blob too short (" + std::to_string (blob.size()) + " bytes; a blob has at least 11)";
            return false;
        case DRUM_PATTERN_NO_MAGIC: error = "not a pattern blob (no \"TLMR\" magic)"; return false;
        default:
        {
            const unsigned version = unsigned (blob[4]) | (unsigned (blob[5]) << 8);
            error = "unsupported pattern blob version " + std::to_string (version) + " (versions 1 and 2 are read)";
            return false;
        }
    }
}

bool decodeBase64 (const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k)
        {
            const char c = text[i + std::size_t (k)];
            if (c == '=')
            {
                // Padding only in the third and fourth place of the final group,
                // and nothing but padding after it.
                if (! last || k < 2)
                    return false;
                ++padding;
                v[k] = 0;
            }
            else
            {
                if (padding > 0)
                    return false;
                v[k] = base64Value (c);
                if (v[k] < 0)
                    return false;
            }
        }
        const uint32_t group =
            (uint32_t (v[0]) << 18) | (uint32_t (v[1]) << 12) | (uint32_t (v[2]) << 6) | uint32_t (v[3]);
        out.push_back (uint8_t (group >> 16));
        if (padding < 2)
            out.push_back (uint8_t (group >> 8));
        if (padding < 1)
            out.push_back (uint8_t (group));
    }
    return true;
}

bool isGroovePath (const std::string& path)
{
    const std::string suffix = ".groove";
    return path.size() > suffix.size() && path.compare (path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readGroove (const std::string& path, const std::vector<uint8_t>& bytes, PatternInput& result, std::string& error)
{
    result = PatternInput();
    groove::Groove g;
    groove::Error parseError;
    if (! groove::parse (std::string (bytes.begin(), bytes.end()), g, parseError))
    {
        error = groove::describe (path, parseError);
        return false;
    }
    if (! groove::patternBlob (g, result.blob))
    {
        error = path + ": cannot create the drum engine";
        return false;
    }
    return true;
}

bool extractPattern (const std::vector<uint8_t>& bytes, PatternInput& result, std::string& error)
{
    result = PatternInput();
    error.clear();
    if (bytes.empty())
    {
        error = "empty file";
        return false;
    }
    if (startsWith (bytes, 0, "TLMR"))
    {
        if (! checkBlob (bytes, error))
            return false;
        result.blob = bytes;
        return true;
    }
    // A state block on its own, or embedded in a larger file: take the first
    // block that reads as a state.
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); ++offset)
    {
        if (! startsWith (bytes, offset, "VC2!"))
            continue;
        const int found = readStateAt (bytes, offset, result, error);
        if (found == 1)
            return error.empty();
    }
    if (bytes.size() < 4 && ! bytes.empty() && std::memcmp (bytes.data(), "TLMR", bytes.size()) == 0)
    {
        error = "pattern blob too short (" + std::to_string (bytes.size()) + " bytes; a blob has at least 11)";
        return false;
    }
    error = "not a pattern blob or plug-in state";
    return false;
}

}  // namespace render
