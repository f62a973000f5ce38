/*
 * Turns groove text into hits, hits into the engine's pattern blob, and a blob into a plug-in
 * state block. parse walks the text line by line, applies each setting at once through readSetting
 * and sets pad rows aside for readRow, which needs the final swing. Errors travel through
 * Line::fail, which fills the caller's Error and returns false, so the first one ends the parse.
 * patternBlob then replays a parsed groove into a temporary engine, and stateBlock wraps the bytes
 * that engine saved.
 */
#include "groove_source.h"

#include "drum_engine_ptr.h"

#include <cstring>

namespace groove
{

// The position is the pad number that padNamed returns, so the order matters. Names must be lower
// case, because padNamed lowers only the word it looks up.
const char* const padNames[DRUM_ENGINE_PAD_COUNT] = {
    "kick", "snare", "closed-hat", "open-hat", "tom1", "tom2", "tom3", "clap", "crash", "ride",
};

namespace
{

// Same order as Setting: parse turns an index found here straight into a Setting, and readSetting
// indexes back for its messages.
const char* const settingNames[] = { "name", "description", "tempo", "click", "quantize", "swing" };
enum Setting
{
    settingName,
    settingDescription,
    settingTempo,
    settingClick,
    settingQuantize,
    settingSwing,
    // Must stay last: it sizes parse's table of seen settings, ends its loops and stands for "not
    // found" there.
    settingCount
};

// Characters a preset file name cannot hold on one system or another.
const char* const forbiddenNameCharacters = "/\\:*?\"<>|";
// Counted in characters, not bytes, so a two-byte letter takes one place.
constexpr std::size_t maxNameCharacters = 64;

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lower (std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char (c - 'A' + 'a');
    return s;
}

bool isBlank (char c) { return c == ' ' || c == '\t'; }

// One line of the source with the position of each of its bytes.
class Line
{
public:
    Line (int number, std::string text) : number (number), text (std::move (text)) {}

    // 1-based column of byte i, counting characters (UTF-8 lead bytes).
    int column (std::size_t i) const
    {
        // Bytes of the form 10xxxxxx continue a character and are not counted. In "é:" the colon
        // is byte 2 but column 2, not 3. An index at or past the end gives the column just after
        // the last character.
        int c = 1;
        for (std::size_t k = 0; k < i && k < text.size(); ++k)
            if ((static_cast<unsigned char> (text[k]) & 0xC0) != 0x80)
                ++c;
        return c;
    }

    // The result is false every time, so a caller can report and leave in one return statement.
    bool fail (std::size_t i, const std::string& message, Error& error) const
    {
        error.line = number;
        error.column = column (i);
        error.message = message;
        return false;
    }

    // The whole character (all its UTF-8 bytes) at byte i.
    std::string characterAt (std::size_t i) const
    {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char> (text[i + n]) & 0xC0) == 0x80)
            ++n;
        return text.substr (i, n);
    }

    // The const members let a Line be copied but not assigned, so a vector of PendingRow can grow
    // but not be sorted or erased from.
    const int number;
    const std::string text;
};

std::string padList()
{
    std::string list;
    for (const char* name : padNames)
        list += (list.empty() ? "" : ", ") + std::string (name);
    return list;
}

// A whole number of at most six digits; anything else gives -1.
int wholeNumber (const std::string& s)
{
    // The length limit keeps v at 999999 or less, so the sum below cannot overflow an int. Signs,
    // spaces and decimal points are refused; leading zeros are accepted.
    if (s.empty() || s.size() > 6)
        return -1;
    int v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Expects a value that is not empty and has no trailing blanks, which parse sees to. The groove
// changes only once the value has passed its checks.
bool readSetting (const Line& line, Setting setting, std::size_t valueAt, Groove& g, Error& error)
{
    const std::string value = line.text.substr (valueAt);
    const char* key = settingNames[setting];
    switch (setting)
    {
        case settingName:
            for (std::size_t i = 0; i < value.size(); ++i)
            {
                // Unsigned, because where char is signed the bytes from 0x80 up would be negative,
                // fall under 0x20 and get every accented letter refused.
                const unsigned char c = static_cast<unsigned char> (value[i]);
                if (c < 0x20 || c == 0x7F || std::strchr (forbiddenNameCharacters, char (c)) != nullptr)
                    return line.fail (valueAt + i, "a name may not hold '" + line.characterAt (valueAt + i) + "'",
                                      error);
            }
            if (value[0] == '.')
                return line.fail (valueAt, "a name may not start with '.'", error);
            // The difference of two columns is the value's length in characters. For "name: " and
            // 64 letters the value starts at column 7 and the end is column 71, which just passes.
            if (std::size_t (line.column (line.text.size()) - line.column (valueAt)) > maxNameCharacters)
                return line.fail (valueAt, "a name has at most " + std::to_string (maxNameCharacters) + " characters",
                                  error);
            g.name = value;
            return true;
        case settingDescription: g.description = value; return true;
        case settingTempo:
        {
            const int tempo = wholeNumber (value);
            // Input such as "-5", "99.5" or a seven-digit number ends here, not in the range
            // check, since wholeNumber gives -1 for each.
            if (tempo < 0)
                return line.fail (valueAt, "tempo '" + value + "' is not a whole number of BPM", error);
            if (tempo < minTempo || tempo > maxTempo)
                return line.fail (valueAt,
                                  "tempo " + value + " is out of range (" + std::to_string (minTempo) + " to "
                                      + std::to_string (maxTempo) + " BPM)",
                                  error);
            g.tempo = tempo;
            return true;
        }
        case settingClick:
        case settingQuantize:
        {
            // "On" and "OFF" are accepted too; the message quotes the value as it was typed.
            const std::string v = lower (value);
            if (v != "on" && v != "off")
                return line.fail (valueAt, std::string (key) + " is on or off, not '" + value + "'", error);
            (setting == settingClick ? g.click : g.quantize) = v == "on";
            return true;
        }
        case settingSwing:
        {
            const int swing = wholeNumber (value);
            if (swing < 0)
                return line.fail (valueAt, "swing '" + value + "' is not a whole number of ticks", error);
            if (swing > maxSwing)
                return line.fail (valueAt,
                                  "swing " + value + " is out of range (0 to " + std::to_string (maxSwing) + " ticks)",
                                  error);
            g.swing = swing;
            return true;
        }
        case settingCount: break;
    }
    return true;
}

// A group must divide the step into whole ticks: with 24 ticks, 5 and 7 fail. readRow's message
// spells out the sizes that pass, so the two must change together.
bool isGroupSize (int n) { return n >= 2 && n <= 8 && DRUM_ENGINE_TICKS_PER_STEP % n == 0; }

// The steps of one pad's row, from byte `at` of the line on.
bool readRow (const Line& line, std::size_t at, int pad, int swing, std::vector<Hit>& hits, Error& error)
{
    const std::string& t = line.text;
    // Counts steps, not characters: a whole group adds one, and a rest counts like a hit.
    int steps = 0;
    const auto tooMany = [&] (std::size_t i) {
        return line.fail (
            i, "more than " + std::to_string (stepsPerRow) + " steps (a row has " + std::to_string (stepsPerRow) + ")",
            error);
    };
    for (std::size_t i = at; i < t.size(); ++i)
    {
        const char c = t[i];
        // Bars and blanks may stand anywhere between steps and are not checked against the beat.
        // Inside a group they are errors, as velocityOf does not know them.
        if (isBlank (c) || c == '|')
            continue;
        if (c == ']')
            return line.fail (i, "']' without '['", error);
        if (c == '[')
        {
            // Checked before the group is read, so a group beyond the last step is reported at its
            // bracket, whatever it holds.
            if (steps == stepsPerRow)
                return tooMany (i);
            const std::size_t open = i;
            std::vector<int> velocities;
            // Ends with i on the closing bracket, which the outer loop's ++i then passes, or at
            // the end of the line if there is none.
            for (++i; i < t.size() && t[i] != ']'; ++i)
            {
                if (t[i] == '[')
                    return line.fail (i, "'[' inside a group", error);
                const int v = velocityOf (t[i]);
                if (v < 0)
                    return line.fail (i, "unknown velocity character '" + line.characterAt (i) + "' (. 1-9 X)", error);
                velocities.push_back (v);
            }
            if (i == t.size())
                return line.fail (open, "'[' without ']'", error);
            const int n = int (velocities.size());
            if (! isGroupSize (n))
                return line.fail (open, "a group splits a step into 2, 3, 4, 6 or 8 hits, not " + std::to_string (n),
                                  error);
            // A group of three in step 2 starts at tick 48 and lands on 48, 56 and 64. Swing is
            // left out, so a group in an odd step starts exactly on that step.
            for (int k = 0; k < n; ++k)
                if (velocities[std::size_t (k)] > 0)
                    hits.push_back ({ steps * DRUM_ENGINE_TICKS_PER_STEP + k * (DRUM_ENGINE_TICKS_PER_STEP / n), pad,
                                      velocities[std::size_t (k)] });
            ++steps;
            continue;
        }
        const int v = velocityOf (c);
        if (v < 0)
            return line.fail (i, "unknown velocity character '" + line.characterAt (i) + "' (. 1-9 X)", error);
        if (steps == stepsPerRow)
            return tooMany (i);
        // Steps count from 0, so the odd ones are the off-beats: with swing 6, step 3 lands on 72
        // + 6 = 78. The latest possible hit, step 31 with swing 11, is tick 755, still inside the
        // loop.
        if (v > 0)
            hits.push_back ({ steps * DRUM_ENGINE_TICKS_PER_STEP + (steps % 2 == 1 ? swing : 0), pad, v });
        ++steps;
    }
    // A short row is reported just past its last character, where the next step would go.
    if (steps < stepsPerRow)
        return line.fail (t.size(),
                          "only " + std::to_string (steps) + " steps (a row has " + std::to_string (stepsPerRow) + ")",
                          error);
    return true;
}

// Holds its own copy of the line, since the one in parse's loop is gone when the rows are read.
// stepsAt is a byte index into that copy's text.
struct PendingRow
{
    Line line;
    std::size_t stepsAt;
    int pad;
};

}  // namespace

// 0 is a valid rest and -1 an error, so callers must test for both. Lower-case 'x' is refused,
// although pad and setting names ignore case.
int velocityOf (char c)
{
    if (c == '.')
        return 0;
    if (c >= '1' && c <= '9')
        return 13 * (c - '0');
    if (c == 'X')
        return 127;
    return -1;
}

int padNamed (const std::string& name)
{
    const std::string n = lower (name);
    for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        if (n == padNames[p])
            return p;
    return -1;
}

bool parse (const std::string& text, Groove& groove, Error& error)
{
    // Both are reset, so the caller may reuse them. After a failure the groove still holds what
    // was read up to that point and should not be used.
    groove = Groove();
    error = Error();
    // Holds the line where each was first given; 0 means not yet, which works because line numbers
    // start at 1.
    int settingLine[settingCount] = {};
    int padLine[DRUM_ENGINE_PAD_COUNT] = {};
    // Rows are read once every setting is known: swing applies to all of them.
    std::vector<PendingRow> rows;

    int number = 0;
    for (std::size_t start = 0; start < text.size();)
    {
        // The last line needs no newline: end becomes the text's size and start moves past it,
        // ending the loop. A final newline adds no empty line.
        std::size_t end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string content = text.substr (start, end - start);
        start = end + 1;
        ++number;
        if (! content.empty() && content.back() == '\r')
            content.pop_back();
        const Line line (number, content);
        const std::string& t = line.text;

        std::size_t i = 0;
        while (i < t.size() && isBlank (t[i]))
            ++i;
        if (i == t.size() || t[i] == '#')
            continue;
        const std::size_t wordAt = i;
        // The word stops at a blank or a colon, so "tempo:120" and "tempo : 120" read alike.
        while (i < t.size() && ! isBlank (t[i]) && t[i] != ':')
            ++i;
        const std::string word = t.substr (wordAt, i - wordAt);
        std::size_t after = i;
        while (after < t.size() && isBlank (t[after]))
            ++after;

        // The colon alone tells a setting from a row, so "kick:" is reported as an unknown
        // setting, not as a pad.
        if (after < t.size() && t[after] == ':')
        {
            int s = 0;
            while (s < settingCount && lower (word) != settingNames[s])
                ++s;
            if (s == settingCount)
                return line.fail (
                    wordAt, "unknown setting '" + word + "' (name, description, tempo, click, quantize, swing)", error);
            if (settingLine[s] != 0)
                return line.fail (wordAt,
                                  "'" + std::string (settingNames[s]) + "' is given twice (first on line "
                                      + std::to_string (settingLine[s]) + ")",
                                  error);
            settingLine[s] = number;
            std::size_t valueAt = after + 1;
            while (valueAt < t.size() && isBlank (t[valueAt]))
                ++valueAt;
            std::size_t valueEnd = t.size();
            while (valueEnd > valueAt && isBlank (t[valueEnd - 1]))
                --valueEnd;
            if (valueAt == valueEnd)
                return line.fail (valueAt, "'" + std::string (settingNames[s]) + "' has no value", error);
            // Cut at the end only, so byte positions, and the columns made from them, still match
            // the source line.
            const Line trimmed (number, t.substr (0, valueEnd));
            if (! readSetting (trimmed, Setting (s), valueAt, groove, error))
                return false;
            continue;
        }

        const int pad = padNamed (word);
        if (pad < 0)
            return line.fail (wordAt, "unknown pad '" + word + "' (" + padList() + ")", error);
        if (padLine[pad] != 0)
            return line.fail (
                wordAt, "pad '" + word + "' has a row already (line " + std::to_string (padLine[pad]) + ")", error);
        padLine[pad] = number;
        // i is the byte just after the pad's name, where its steps begin.
        rows.push_back ({ line, i, pad });
    }

    for (int s = 0; s < settingCount; ++s)
    {
        if (s == settingSwing || settingLine[s] != 0)
            continue;
        error.line = 1;
        error.column = 1;
        error.message = "no '" + std::string (settingNames[s]) + ":' line";
        return false;
    }
    for (const PendingRow& row : rows)
        if (! readRow (row.line, row.stepsAt, row.pad, groove.swing, groove.hits, error))
            return false;
    return true;
}

std::string describe (const std::string& file, const Error& error)
{
    return file + ":" + std::to_string (error.line) + ":" + std::to_string (error.column) + ": " + error.message;
}

bool patternBlob (const Groove& groove, std::vector<uint8_t>& blob)
{
    // Cleared first, so a failure to create the engine leaves the blob empty.
    blob.clear();
    // The lowest rate the engine takes makes the quickest sound bank; the
    // pattern does not depend on it.
    DrumEnginePtr engine (drum_engine_create (8000.0));
    if (! engine)
        return false;
    drum_engine_set_tempo (engine.get(), groove.tempo);
    drum_engine_set_click (engine.get(), groove.click ? 1 : 0);
    drum_engine_set_quantize (engine.get(), groove.quantize ? 1 : 0);
    for (const Hit& h : groove.hits)
        drum_engine_insert_event (engine.get(), h.pad, h.tick, uint8_t (h.velocity), -1);
    // Saves twice: the call without a buffer gives the size, the second fills it. Settings and
    // hits must be in the engine before either.
    blob.resize (std::size_t (drum_engine_save_pattern (engine.get(), nullptr, 0)));
    drum_engine_save_pattern (engine.get(), blob.data(), blob.size());
    return true;
}

std::string base64Encode (const std::vector<uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        // The last group may have one or two bytes; the missing ones stay zero and '=' fills their
        // places. The bytes of "TLM" give "VExN", while "T" alone gives "VA==".
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = uint32_t (bytes[i]) << 16;
        if (n > 1)
            group |= uint32_t (bytes[i + 1]) << 8;
        if (n > 2)
            group |= uint32_t (bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += n > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> stateBlock (const std::vector<uint8_t>& blob)
{
    // Base64 uses no character that XML would need escaped, so the text goes into the attribute as
    // it is.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <DrumKit pattern=\"" + base64Encode (blob)
                            + "\"><PARAM id=\"volume\" value=\"1.0\"/></DrumKit>";
    std::vector<uint8_t> out = { 'V', 'C', '2', '!' };
    // Counts the XML only, not the zero byte added at the end. Shifting puts the low byte first on
    // any machine: 300 is stored as 2C 01 00 00.
    const uint32_t length = uint32_t (xml.size());
    for (int i = 0; i < 4; ++i)
        out.push_back (uint8_t (length >> (8 * i)));
    out.insert (out.end(), xml.begin(), xml.end());
    out.push_back (0);
    return out;
}

}  // namespace groove
