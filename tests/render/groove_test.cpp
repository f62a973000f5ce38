// Groove sources, through both programs that read them: the groove tool that
// compiles the library (the engine's blob and the plug-in's state) and the
// renderer. A refused source names its file, line and column and leaves no
// output behind.

#include "render_support.h"

#include "drum_engine.h"
#include "groove_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

using namespace rendertest;

namespace
{

const std::string tool = TALLOWMERE_GROOVE_EXE;

// Takes the characters by the string's length, zero bytes included, so texts can be written to
// files and compared with file contents as bytes.
std::vector<uint8_t> bytesOf (const std::string& s) { return std::vector<uint8_t> (s.begin(), s.end()); }

// Cuts the text at its newlines, which are not kept. Each line, the last included, must end in
// one: "a\n\nb\n" gives "a", "" and "b". Empty lines stay in the list, so line n of the text is
// element n - 1.
std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find ('\n', start);
        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }
    return lines;
}

const std::string base = "name: Base\n"
                         "description: A base to break\n"
                         "tempo: 120\n"
                         "click: off\n"
                         "quantize: on\n"
                         "\n"
                         "kick        X... .... X... .... | X... .... X... ....\n"
                         "snare       .... X... .... X... | .... X... .... X...\n";

// The base with line n (1-based) replaced.
std::string withLine (int n, const std::string& line)
{
    std::vector<std::string> lines = linesOf (base);
    // n must be 1 to 8, as the index is not checked. An empty replacement leaves an empty line
    // behind, so the lines after it keep their numbers.
    lines[std::size_t (n - 1)] = line;
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// Column of the first character of `what` in a line of ASCII text.
int columnOf (const std::string& line, const std::string& what) { return int (line.find (what)) + 1; }

// A faulty source with the message it must cause. Line and column count from 1, and the reason is
// the text after them, compared to the last character.
struct Refused
{
    const char* what;
    std::string source;
    int line;
    int column;
    std::string reason;
};

// Builds the table at run time because many columns are worked out from the rows themselves. A row
// can then be edited without counting its characters again, as long as the searched text still
// first occurs at the fault.
std::vector<Refused> refusedSources()
{
    // The message lists the pads in this order, so a new or renamed pad changes it here too.
    const std::string pads = "(kick, snare, closed-hat, open-hat, tom1, tom2, tom3, clap, crash, ride)";
    // A row that is too short is reported where the next step would stand, one past its end: it
    // has 52 characters, so column 53.
    const std::string shortRow = "kick        X... .... X... .... | X... .... X... ...";
    // The surplus step is the last character, so its column is the length of the row, 55.
    // Replacing that X by "[55]" starts a group at the same column, and a group counts as one
    // step.
    const std::string longRow = "kick        X... .... X... .... | X... .... X... .... X";
    // Upper-case Y stands at column 40: 12 characters of name and blanks, 19 for the first half, 3
    // for the bar with its blanks, then five more before it.
    const std::string badChar = "snare       .... X... .... X... | .... Y... .... X...";
    // The two bytes are one UTF-8 character, which the message must show whole. The search for its
    // first byte gives the right column because all before it is ASCII.
    const std::string accented = "snare       .... X... .... X... | .... \xC3\xA9... .... X...";
    const std::string groupChar = "snare       .... X... .... X... | .... [5Y]... .... X...";
    // Blanks may stand between steps but not inside a group. Searching for " 5]" finds the blank
    // in the group, as no earlier blank is followed by that text.
    const std::string groupBlank = "snare       .... X... .... X... | .... [5 5]... .... X...";
    const std::string groupOfFive = "snare       .... X... .... X... | .... [55555]... .... X...";
    // The row ends inside the group, yet the place reported is that of the opening bracket, not
    // the end of the line.
    const std::string unclosed = "snare       .... X... .... X... | .... [55";
    const std::string stray = "snare       .... X... .... X... | .... ]... .... X...";
    // The outer bracket is followed by "5[", so the search for "[5]" finds the inner one, which is
    // the one at fault.
    const std::string nested = "snare       .... X... .... X... | .... [5[5]]... .... X...";
    return {
        { "unknown pad", withLine (8, "cowbell     .... X... .... X... | .... X... .... X..."), 8, 1,
          "unknown pad 'cowbell' " + pads },
        { "unknown pad, indented", withLine (8, "   bell X"), 8, 4, "unknown pad 'bell' " + pads },
        { "a pad twice", withLine (8, "kick        .... X... .... X... | .... X... .... X..."), 8, 1,
          "pad 'kick' has a row already (line 7)" },
        { "31 steps", withLine (7, shortRow), 7, int (shortRow.size()) + 1, "only 31 steps (a row has 32)" },
        { "33 steps", withLine (7, longRow), 7, int (longRow.size()), "more than 32 steps (a row has 32)" },
        { "a group as the 33rd step", withLine (7, longRow.substr (0, longRow.size() - 1) + "[55]"), 7,
          int (longRow.size()), "more than 32 steps (a row has 32)" },
        { "tempo above 240", withLine (3, "tempo: 241"), 3, 8, "tempo 241 is out of range (40 to 240 BPM)" },
        { "tempo below 40", withLine (3, "tempo:   39  "), 3, 10, "tempo 39 is out of range (40 to 240 BPM)" },
        { "tempo in words", withLine (3, "tempo: fast"), 3, 8, "tempo 'fast' is not a whole number of BPM" },
        { "tempo with a fraction", withLine (3, "tempo: 120.5"), 3, 8, "tempo '120.5' is not a whole number of BPM" },
        { "unknown velocity character", withLine (8, badChar), 8, columnOf (badChar, "Y"),
          "unknown velocity character 'Y' (. 1-9 X)" },
        { "a character of two bytes, counted as one column", withLine (8, accented), 8, columnOf (accented, "\xC3"),
          "unknown velocity character '\xC3\xA9' (. 1-9 X)" },
        { "unknown character in a group", withLine (8, groupChar), 8, columnOf (groupChar, "Y"),
          "unknown velocity character 'Y' (. 1-9 X)" },
        { "a blank in a group", withLine (8, groupBlank), 8, columnOf (groupBlank, " 5]"),
          "unknown velocity character ' ' (. 1-9 X)" },
        { "a group of five", withLine (8, groupOfFive), 8, columnOf (groupOfFive, "["),
          "a group splits a step into 2, 3, 4, 6 or 8 hits, not 5" },
        { "an empty group", withLine (8, "snare []"), 8, 7, "a group splits a step into 2, 3, 4, 6 or 8 hits, not 0" },
        { "an unclosed group", withLine (8, unclosed), 8, columnOf (unclosed, "["), "'[' without ']'" },
        { "a stray ']'", withLine (8, stray), 8, columnOf (stray, "]"), "']' without '['" },
        { "a group in a group", withLine (8, nested), 8, columnOf (nested, "[5]"), "'[' inside a group" },
        { "swing of half a step", withLine (6, "swing: 12"), 6, 8, "swing 12 is out of range (0 to 11 ticks)" },
        { "swing in words", withLine (6, "swing: lots"), 6, 8, "swing 'lots' is not a whole number of ticks" },
        { "no tempo", withLine (3, "# tempo: 120"), 1, 1, "no 'tempo:' line" },
        { "no description", withLine (2, ""), 1, 1, "no 'description:' line" },
        { "a setting twice", withLine (6, "name: Again"), 6, 1, "'name' is given twice (first on line 1)" },
        { "unknown setting", withLine (6, "bpm: 120"), 6, 1,
          "unknown setting 'bpm' (name, description, tempo, click, quantize, swing)" },
        { "click neither on nor off", withLine (4, "click: yes"), 4, 8, "click is on or off, not 'yes'" },
        { "a setting without value", withLine (5, "quantize:"), 5, 10, "'quantize' has no value" },
        { "a slash in the name", withLine (1, "name: Rock/Pop"), 1, 11, "a name may not hold '/'" },
        { "a hidden name", withLine (1, "name: .Rock"), 1, 7, "a name may not start with '.'" },
        { "a long name", withLine (1, "name: " + std::string (65, 'n')), 1, 7, "a name has at most 64 characters" },
    };
}

// Feeds each faulty source to both programs. They must give the same place and reason, each behind
// its own program name, which shows that they judge a source alike.
TEST (GrooveSources, RefusedSourcesNameTheirPlaceAndWriteNothing)
{
    for (const Refused& c : refusedSources())
    {
        SCOPED_TRACE (c.what);
        // A new folder for each case, so that the check of its entries at the end sees the files
        // of this case alone.
        ScratchDir dir;
        const std::string source = dir.file ("bad.groove");
        writeFile (source, bytesOf (c.source));
        const std::string place = source + ":" + std::to_string (c.line) + ":" + std::to_string (c.column) + ": ";

        const RunResult compiled = runProgram (tool, { "--out", dir.file ("out"), source });
        EXPECT_EQ (compiled.exitCode, 1);
        EXPECT_EQ (compiled.err, "tallowmere-groove: " + place + c.reason + "\n");

        const RunResult rendered = runRenderer ({ "-w", dir.file ("out.wav"), source });
        EXPECT_EQ (rendered.exitCode, 1);
        EXPECT_EQ (rendered.err, "tallowmere-drum-render: " + place + c.reason + "\n");

        // Neither the output folder "out" nor "out.wav" may exist after the refusals, not even
        // empty or half written.
        EXPECT_EQ (dir.entries(), std::vector<std::string> { "bad.groove" });
    }
}

// Every kind of step, the settings, and equal ticks on several pads, with
// the blob worked out by hand: swing 5 moves the odd steps' own hits, not
// those of groups; events on one tick stand in the order of their rows.
const std::string everyStep = "# A fixture\n"
                              "name: Every Step\n"
                              "description: Each character, each group, swing\n"
                              "tempo: 97\n"
                              "click: on\n"
                              "quantize: off\n"
                              "swing: 5\n"
                              "\n"
                              "kick   .123 4567 89X. .... | .... .... .... ....\n"
                              "snare  X[XX].[555] .... [1234][123456][12345678]. .... | X... .... .... ...9\n"
                              "\tclap\t....\tX...\t....\t....\t|\t....\t....\t....\t....\n";

// A step is 24 ticks, so a group of n hits spaces them 24 / n apart: [555] on step 3 gives 72, 80
// and 88. The digits 1 to 9 are velocities in steps of 13 (9 is 117) and X is 127. The 9 on step
// 31 falls on 31 * 24 + 5 = 749. Ticks 96, 192 and 240 each hold two pads, the kick first because
// its row is.
const std::vector<Hit> everyStepHits = {
    { 0, DRUM_PAD_SNARE, 127 },   { 24, DRUM_PAD_SNARE, 127 },  { 29, DRUM_PAD_KICK, 13 },
    { 36, DRUM_PAD_SNARE, 127 },  { 48, DRUM_PAD_KICK, 26 },    { 72, DRUM_PAD_SNARE, 65 },
    { 77, DRUM_PAD_KICK, 39 },    { 80, DRUM_PAD_SNARE, 65 },   { 88, DRUM_PAD_SNARE, 65 },
    { 96, DRUM_PAD_KICK, 52 },    { 96, DRUM_PAD_CLAP, 127 },   { 125, DRUM_PAD_KICK, 65 },
    { 144, DRUM_PAD_KICK, 78 },   { 173, DRUM_PAD_KICK, 91 },   { 192, DRUM_PAD_KICK, 104 },
    { 192, DRUM_PAD_SNARE, 13 },  { 198, DRUM_PAD_SNARE, 26 },  { 204, DRUM_PAD_SNARE, 39 },
    { 210, DRUM_PAD_SNARE, 52 },  { 216, DRUM_PAD_SNARE, 13 },  { 220, DRUM_PAD_SNARE, 26 },
    { 221, DRUM_PAD_KICK, 117 },  { 224, DRUM_PAD_SNARE, 39 },  { 228, DRUM_PAD_SNARE, 52 },
    { 232, DRUM_PAD_SNARE, 65 },  { 236, DRUM_PAD_SNARE, 78 },  { 240, DRUM_PAD_KICK, 127 },
    { 240, DRUM_PAD_SNARE, 13 },  { 243, DRUM_PAD_SNARE, 26 },  { 246, DRUM_PAD_SNARE, 39 },
    { 249, DRUM_PAD_SNARE, 52 },  { 252, DRUM_PAD_SNARE, 65 },  { 255, DRUM_PAD_SNARE, 78 },
    { 258, DRUM_PAD_SNARE, 91 },  { 261, DRUM_PAD_SNARE, 104 }, { 384, DRUM_PAD_SNARE, 127 },
    { 749, DRUM_PAD_SNARE, 117 },
};

// Names in the folder, sorted because readdir promises no order. A folder that cannot be opened
// gives an empty list, the same as an empty one.
std::vector<std::string> entriesOf (const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir (path.c_str()))
    {
        // The entry belongs to the folder stream and may be overwritten by the next readdir, so
        // its name is copied into the list.
        while (const dirent* e = readdir (d))
            if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                names.push_back (e->d_name);
        closedir (d);
    }
    std::sort (names.begin(), names.end());
    return names;
}

// Reads four bytes, low byte first; the caller makes sure that at + 4 does not pass the end. Each
// byte is widened to uint32_t before the shift, as a plain byte would become an int and 0x80 or
// more shifted by 24 would reach its sign bit.
uint32_t le32 (const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t (b[at]) | (uint32_t (b[at + 1]) << 8) | (uint32_t (b[at + 2]) << 16) | (uint32_t (b[at + 3]) << 24);
}

// Compiles one groove twice, with Unix and with Windows line ends, and holds the files written
// against bytes put together here rather than against an earlier output of the tool.
TEST (GrooveSources, ToolWritesTheEnginesBlobAndThePluginState)
{
    ScratchDir dir;
    std::string crlf;
    // linesOf has taken the newline off, so each line gets exactly one "\r\n".
    for (const std::string& line : linesOf (everyStep))
        crlf += line + "\r\n";
    // The same groove with Windows line ends, under a name of its own.
    crlf.replace (crlf.find ("Every Step"), 10, "Windows Lines");
    writeFile (dir.file ("every-step.groove"), bytesOf (everyStep));
    writeFile (dir.file ("crlf.groove"), bytesOf (crlf));

    // The order of the two files matters: index.tsv is expected in the order of the arguments, not
    // in that of the alphabet.
    const RunResult r =
        runProgram (tool, { "--out", dir.file ("out"), dir.file ("every-step.groove"), dir.file ("crlf.groove") });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");

    // One blob serves for both files. They differ in name and line ends alone, so neither may
    // leave a trace in it.
    const std::vector<uint8_t> blob = makeBlob (97, 1, everyStepHits);
    EXPECT_EQ (readFile (dir.file ("out/every-step.tlmr")), blob);
    EXPECT_EQ (readFile (dir.file ("out/crlf.tlmr")), blob);

    // The state block as the processor stores it: "VC2!", the length of the
    // XML text, the text, one zero byte.
    const std::vector<uint8_t> state = readFile (dir.file ("out/every-step.state"));
    // Nine bytes are the four of the magic, the four of the length and the closing zero. The test
    // has to stop here on a shorter file, since the checks below index into it.
    ASSERT_GT (state.size(), 9u);
    EXPECT_EQ (std::string (state.begin(), state.begin() + 4), "VC2!");
    // The stored length counts the text alone, without the eight bytes before it or the zero after
    // it.
    EXPECT_EQ (le32 (state, 4), state.size() - 9);
    // The text carries the same blob as the .tlmr file, in base64, so the engine's output and the
    // plug-in's cannot drift apart.
    EXPECT_EQ (std::string (state.begin() + 8, state.end() - 1), stateXml (base64Encode (blob), "1.0"));
    EXPECT_EQ (state.back(), 0);

    // A line for each groove: file name without ending, groove name and description, with tabs
    // between. The tabs in the fixture's clap row are merely blanks between steps and do not show
    // up here.
    EXPECT_EQ (readFile (dir.file ("out/index.tsv")),
               bytesOf ("every-step\tEvery Step\tEach character, each group, swing\n"
                        "crlf\tWindows Lines\tEach character, each group, swing\n"));
}

// Runs the tool three times on one output folder: to fill it, to replace it with a smaller
// library, and to be refused once a foreign file lies in it.
TEST (GrooveSources, ToolReplacesOnlyItsOwnOutputs)
{
    ScratchDir dir;
    writeFile (dir.file ("base.groove"), bytesOf (base));
    writeFile (dir.file ("every-step.groove"), bytesOf (everyStep));
    // Has to succeed, as the next run proves nothing unless the outputs of both grooves are there
    // to be replaced.
    ASSERT_EQ (
        runProgram (tool, { "--out", dir.file ("out"), dir.file ("base.groove"), dir.file ("every-step.groove") })
            .exitCode,
        0);
    // A groove left out of the library leaves with its outputs.
    ASSERT_EQ (runProgram (tool, { "--out", dir.file ("out"), dir.file ("base.groove") }).exitCode, 0);
    // Both files of every-step are gone and the index is written anew: the folder holds the result
    // of the last run, not the sum of the runs.
    EXPECT_EQ (entriesOf (dir.file ("out")), (std::vector<std::string> { "base.state", "base.tlmr", "index.tsv" }));

    // A folder holding anything else is not replaced.
    writeFile (dir.file ("out/notes.txt"), bytesOf ("mine"));
    const RunResult r = runProgram (tool, { "--out", dir.file ("out"), dir.file ("every-step.groove") });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "tallowmere-groove: " + dir.file ("out")
                          + ": holds other files than groove outputs; not replacing it\n");
    // The refusal has to come before anything is removed, so the foreign file must still be there
    // with its content.
    EXPECT_EQ (readFile (dir.file ("out/notes.txt")), bytesOf ("mine"));
}

// Outputs are named after the source file without its ending, and the renderer finds grooves by
// that word. Hence the tool's demands on file names and on names being distinct, which hold for
// building a library but not for checking sources.
TEST (GrooveSources, TheLibraryNeedsPlainFileNamesAndNamesOfTheirOwn)
{
    ScratchDir dir;
    writeFile (dir.file ("base.groove"), bytesOf (base));
    writeFile (dir.file ("copy.groove"), bytesOf (base));
    // This file and the next two take a name other than "Base", so that the name already taken
    // cannot be the reason for their refusal.
    writeFile (dir.file ("Two Words.groove"), bytesOf (withLine (1, "name: Other")));
    writeFile (dir.file ("other.txt"), bytesOf (withLine (1, "name: Other")));
    mkdir (dir.file ("sub").c_str(), 0755);
    // The same file name in another folder: both would be written as base.tlmr and base.state,
    // although the grooves have different names.
    writeFile (dir.file ("sub/base.groove"), bytesOf (withLine (1, "name: Other")));
    // In the pairs the second file is the one refused, and the message names the first as the
    // holder of the name.
    const struct
    {
        std::vector<std::string> files;
        std::string error;
    } cases[] = {
        { { "base.groove", "copy.groove" },
          dir.file ("copy.groove") + ": the name 'Base' is taken by " + dir.file ("base.groove") },
        { { "base.groove", "sub/base.groove" },
          dir.file ("sub/base.groove") + ": the same file name as " + dir.file ("base.groove") },
        { { "Two Words.groove" },
          dir.file ("Two Words.groove") + ": a groove file is named STEM.groove, STEM of a-z, 0-9 and '-'" },
        { { "other.txt" }, dir.file ("other.txt") + ": a groove file is named STEM.groove, STEM of a-z, 0-9 and '-'" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = { "--out", dir.file ("out") };
        for (const std::string& f : c.files)
            args.push_back (dir.file (f));
        const RunResult r = runProgram (tool, args);
        EXPECT_EQ (r.exitCode, 1) << c.error;
        EXPECT_EQ (r.err, "tallowmere-groove: " + c.error + "\n");
        // The scratch folder is shared by all cases, so an output folder left by one of them would
        // also fail those after it.
        EXPECT_FALSE (fileExists (dir.file ("out"))) << c.error;
        // Reading alone asks none of this.
        args[0] = "--check";
        // Takes out the output folder, which stood behind "--out" at index 1. What remains is
        // "--check" and the source files, which are then accepted.
        args.erase (args.begin() + 1);
        EXPECT_EQ (runProgram (tool, args).exitCode, 0) << c.error;
    }
}

}  // namespace

// Checks the listing of the real library line by line against the sources, then plays a groove by
// its name and by its path.
TEST (GrooveSources, RendererListsTheLibraryAndPlaysItsGroovesByName)
{
    const std::string library = TALLOWMERE_GROOVE_DIR;
    const RunResult list = runRenderer ({ "--list", "--library", library });
    ASSERT_EQ (list.exitCode, 0) << list.err;
    const std::vector<std::string> lines = linesOf (list.out);
    std::vector<std::string> stems;
    for (const std::string& line : lines)
    {
        // A stem holds no blank, so the first one in the line ends it. The groove's name may hold
        // blanks and is compared by its known length instead.
        const std::size_t space = line.find (' ');
        stems.push_back (line.substr (0, space));
        SCOPED_TRACE (line);
        // The expected values are read from the source through groove_reference, not taken from
        // the renderer whose output is under test.
        const groove_reference::Pattern g = groove_reference::readFile (library + "/" + stems.back() + ".groove");
        ASSERT_GT (g.tempo, 0);
        // STEM, name, tempo and description, in columns two blanks apart.
        const std::size_t name = line.find_first_not_of (' ', space);
        // The two blanks are part of the comparison: they show that the name ends there and was
        // not run into the next column.
        EXPECT_EQ (line.compare (name, g.name.size() + 2, g.name + "  "), 0);
        char tempo[16];
        // Tempos are set flush right in three places, so 97 becomes " 97 BPM  ". With a tempo of
        // at most 240 this takes nine characters and the closing zero, well within the 16.
        std::snprintf (tempo, sizeof tempo, "%3d BPM  ", g.tempo);
        EXPECT_NE (line.find (std::string ("  ") + tempo + g.description), std::string::npos);
        // The line must end with the description: nothing may follow it, not even blanks.
        EXPECT_EQ (line.size(), line.find (tempo) + std::strlen (tempo) + g.description.size());
    }
    // A lower bound, so grooves can be added to the library without a change here.
    EXPECT_GE (stems.size(), 24u);
    EXPECT_TRUE (std::is_sorted (stems.begin(), stems.end()));
    // adjacent_find sees equal neighbours, which is enough to find a double because the list is
    // sorted.
    EXPECT_EQ (std::adjacent_find (stems.begin(), stems.end()), stems.end());

    // A bare word names a groove of the library.
    ScratchDir dir;
    ASSERT_EQ (runRenderer ({ "--library", library, "-w", dir.file ("word.wav"), "funk" }).exitCode, 0);
    ASSERT_EQ (runRenderer ({ "-w", dir.file ("path.wav"), library + "/funk.groove" }).exitCode, 0);
    // Both ways must lead to the same groove and the same sound, down to the last byte of the
    // file.
    EXPECT_EQ (readFile (dir.file ("word.wav")), readFile (dir.file ("path.wav")));
    // Relies on the library having no groove of this name. The message gives the word as it was
    // typed, not a path inside the library.
    const RunResult missing = runRenderer ({ "--library", library, "-w", dir.file ("x.wav"), "polka" });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_EQ (missing.err, "tallowmere-drum-render: polka: cannot open: No such file or directory\n");
}

// One bad file spoils the whole listing, and a folder that does not exist is an error rather than
// an empty library.
TEST (GrooveSources, ListingAFaultyLibraryNamesTheFault)
{
    ScratchDir dir;
    mkdir (dir.file ("lib").c_str(), 0755);
    writeFile (dir.file ("lib/base.groove"), bytesOf (base));
    writeFile (dir.file ("lib/broken.groove"), bytesOf (withLine (3, "tempo: 300")));
    const RunResult faulty = runRenderer ({ "--list", "--library", dir.file ("lib") });
    EXPECT_EQ (faulty.exitCode, 1);
    // Not even the good base.groove is listed, although it comes before the broken one by name.
    EXPECT_EQ (faulty.out, "");
    EXPECT_EQ (faulty.err, "tallowmere-drum-render: " + dir.file ("lib/broken.groove")
                               + ":3:8: tempo 300 is out of range (40 to 240 BPM)\n");
    // Here no source was read, so the message names the folder without line or column.
    const RunResult absent = runRenderer ({ "--list", "--library", dir.file ("none") });
    EXPECT_EQ (absent.exitCode, 1);
    EXPECT_EQ (absent.err,
               "tallowmere-drum-render: " + dir.file ("none") + ": cannot read: No such file or directory\n");
}
