// The text of a restored state: what is taken from the block, which documents
// are read, and what of them reaches the framework.
#include <gtest/gtest.h>

#include "StateText.h"

#include <cstdint>
#include <string>

namespace
{
// Goes in front of many of the documents below. `read` leaves the declaration out of what it
// writes, so the expected texts are without it.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The document as one line without a declaration, or "null".
std::string read (const std::string& text)
{
    // The second argument is the root name the document must have. No element at all comes back
    // for a refused document, and "null" cannot be mistaken for a document, which starts with '<'.
    const auto xml = StateText::parse (text, "DrumKit");
    if (xml == nullptr)
        return "null";
    // Writing the tree again on one line makes the comparison independent of the quotes, line
    // breaks and blanks of the source. Characters beyond ASCII in attribute values come out as
    // numeric references, so U+00E9 is expected as &#233;.
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
}

// Lays out magic, length and text one after the other. The length is a parameter of its own and is
// not taken from the text, so that a case can state a wrong one.
juce::MemoryBlock block (const std::string& magic, std::uint32_t length, const std::string& text)
{
    juce::MemoryBlock b (magic.data(), magic.size());
    // The length goes in low byte first, whatever the byte order of the machine; each cast keeps
    // the low eight bits. 4000 is 0x0FA0 and becomes A0 0F 00 00, and 0x80000010 becomes 10 00 00
    // 80.
    const std::uint8_t le[4] = { (std::uint8_t) length, (std::uint8_t) (length >> 8), (std::uint8_t) (length >> 16),
                                 (std::uint8_t) (length >> 24) };
    b.append (le, 4);
    // Goes by the size of the string, so zero bytes inside the text are kept. No closing zero is
    // added: a case that wants one puts it into its text.
    b.append (text.data(), text.size());
    return b;
}
}  // namespace

// Holds the stated length against the bytes really there: the text ends at the nearest of the
// stated length, the end of the block and the first zero byte. A block with a bad header gives
// empty text.
TEST (StateText, TextIsTakenFromTheBlockAsTheFrameworkWrapsIt)
{
    // Ten characters, the number that the lengths in the table are to be read against.
    const std::string doc = "<DrumKit/>";
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        std::string text;
    };
    // Length 8 cuts the text to "<DrumKit", while 4000 yields just the ten characters present.
    // Length 15 covers the text, a zero and "<a/>" (10 + 1 + 4), yet the text stops at the zero.
    // The last block has 7 bytes, one less than the 8 of magic and length, so its length field is
    // incomplete.
    const Case cases[] = {
        { "as saved: length, text, zero", block ("VC2!", 10, doc + '\0'), doc },
        { "the length counting the zero", block ("VC2!", 11, doc + '\0'), doc },
        { "the length shorter than the text", block ("VC2!", 8, doc + '\0'), doc.substr (0, 8) },
        { "the length beyond the bytes", block ("VC2!", 4000, doc), doc },
        { "text after a zero byte", block ("VC2!", 15, doc + '\0' + "<a/>"), doc },
        { "a zero first", block ("VC2!", 11, '\0' + doc), "" },
        { "length zero", block ("VC2!", 0, doc), "" },
        { "a length above 2^31 (negative as the framework reads it)", block ("VC2!", 0x80000010u, doc), "" },
        { "another magic", block ("VC3!", 10, doc), "" },
        { "magic and length only", block ("VC2!", 10, ""), "" },
        { "shorter than a header", juce::MemoryBlock ("VC2!\x0a\x00\x00", 7), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (StateText::textOf (c.bytes.getData(), (int) c.bytes.getSize()), c.text);
    }
    // The pointer has to be checked apart from the size: here the size alone would promise a full
    // header.
    EXPECT_EQ (StateText::textOf (nullptr, 100), "");
}

// Each document goes through the parser and is written out again. Text, comments, processing
// instructions and base64 attributes must be gone, while elements and the other attributes keep
// their order and spelling.
TEST (StateText, WellFormedDocumentsAreReadWithOnlyTheirElementsAndAttributes)
{
    const std::string param = "<PARAM id=\"volume\" value=\"0.5\"/>";
    // The form that differently written documents have to come down to, hence the expected text of
    // many cases.
    const std::string plain = "<DrumKit pattern=\"VExN\">" + param + "</DrumKit>";
    struct Case
    {
        const char* what;
        std::string text;
        // Shares its name with the function above without hiding it: in the loop, `read (...)` is
        // the function and `c.read` this field.
        std::string read;
    };
    // In the reference case, &#x56; is V, &#69; is E and &#78; is N, which with the plain x gives
    // "VExN". The root is matched without regard to letter case but keeps the spelling of the
    // source. In the byte escapes, a hex escape takes in every hex digit after it, so the
    // character following one must not be such a digit.
    const Case cases[] = {
        { "as saved", declaration + plain, plain },
        { "without a declaration", plain, plain },
        { "the root in another letter case", "<drumKIT pattern=\"VExN\">" + param + "</drumKIT>",
          "<drumKIT pattern=\"VExN\">" + param + "</drumKIT>" },
        { "a processing instruction before the root", declaration + "<?host version=\"4\"?>" + plain, plain },
        // The framework's own reader never returns from this one.
        { "a processing instruction, then text, inside the root",
          declaration + "<DrumKit pattern=\"VExN\"><?x?>text" + param + "</DrumKit>", plain },
        { "text, white space, comments and CDATA",
          declaration + "\n<!-- saved -->\n<DrumKit pattern=\"VExN\">\n  some text <![CDATA[<PARAM/>]]>" + param
              + "<!-- -->\n</DrumKit>\n<!-- end -->\n",
          plain },
        { "character and entity references",
          "<DrumKit pattern=\"&#x56;&#69;x&#78;\"><PARAM id=\"vol&#117;me\" value=\"&quot;0.5&apos; &lt;&gt;&amp;\"/></DrumKit>",
          "<DrumKit pattern=\"VExN\"><PARAM id=\"volume\" value=\"&quot;0.5' &lt;&gt;&amp;\"/></DrumKit>" },
        { "an entity of the document type",
          "<!DOCTYPE DrumKit [<!ENTITY half \"0.5\">]><DrumKit pattern=\"VExN\"><PARAM id=\"volume\" value=\"&half;\"/></DrumKit>",
          plain },
        { "single quotes and spaced attributes",
          "<DrumKit pattern = 'VExN' ><PARAM\nid='volume'\tvalue='0.5' /></DrumKit >", plain },
        // (The framework's own reader refuses a name with a middle dot.)
        { "names as XML allows them",
          "<DrumKit pattern=\"VExN\" h\xc2\xb7x=\"1\" _a.b-c=\"2\"><\xc3\xa9l\xc3\xa9ment/></DrumKit>",
          "<DrumKit pattern=\"VExN\" h\xc2\xb7x=\"1\" _a.b-c=\"2\"><\xc3\xa9l\xc3\xa9ment/></DrumKit>" },
        // The text is UTF-8 whatever the declaration says: U+00E9 stays one
        // character (read as Latin-1 it would be &#195;&#169;).
        { "UTF-8 under another declared encoding",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DrumKit name=\"\xc3\xa9\"/>", "<DrumKit name=\"&#233;\"/>" },
        { "a binary attribute",
          "<DrumKit pattern=\"VExN\" base64:pattern=\"VExN\"><PARAM base64:id=\"dm9sdW1l\" id=\"volume\" value=\"0.5\"/></DrumKit>",
          plain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (read (c.text), c.read) << c.text;
    }
}

// One fault anywhere refuses the whole document; no part read before the fault may come back.
TEST (StateText, AnythingElseIsNoState)
{
    const std::string param = "<PARAM id=\"volume\" value=\"0.5\"/>";
    struct Case
    {
        const char* what;
        std::string text;
    };
    // The root name must match whole, so "DrumKits" fails, and entity names, unlike the root,
    // depend on letter case. A surrogate is refused both as the reference &#xD800; and as its
    // UTF-8 form ED A0 80. 0xD4 opens a sequence of two bytes, so in a run of them none is
    // followed by the continuation byte it needs.
    const Case cases[] = {
        { "nothing", "" },
        { "only white space", " \n\t" },
        { "only a declaration", declaration },
        { "another root", declaration + "<Synth>" + param + "</Synth>" },
        { "a longer root name", "<DrumKits/>" },
        { "a root with a namespace prefix", "<x:DrumKit xmlns:x=\"urn:x\"/>" },
        { "cut off", declaration + "<DrumKit pattern=\"VExN\">" + param },
        { "cut off inside a character reference", "<DrumKit pattern=\"&#x4" },
        { "a closing tag of another name", "<DrumKit>" + param + "</DrumKat>" },
        { "a repeated attribute", "<DrumKit><PARAM id=\"volume\" value=\"0.5\" value=\"1.4\"/></DrumKit>" },
        { "an undefined entity", "<DrumKit><PARAM id=\"volume\" value=\"&nbsp;\"/></DrumKit>" },
        { "an entity in another letter case", "<DrumKit><PARAM id=\"volume\" value=\"&AMP;\"/></DrumKit>" },
        { "a reference to character 0", "<DrumKit a=\"&#0;\"/>" },
        { "a reference to a surrogate", "<DrumKit a=\"&#xD800;\"/>" },
        { "a control character", "<DrumKit a=\"\x01\"/>" },
        { "'<' in an attribute value", "<DrumKit a=\"<\"/>" },
        { "an unquoted attribute", "<DrumKit a=1/>" },
        { "a declaration after the start", " <?xml version=\"1.0\"?><DrumKit/>" },
        { "a processing instruction inside a tag", "<DrumKit <?x?> a=\"1\"/>" },
        { "text before the root", "text<DrumKit/>" },
        { "a second root", "<DrumKit/><DrumKit/>" },
        { "bytes that are not UTF-8", "<DrumKit a=\"\xff\"/>" },
        { "a UTF-8 sequence cut off", "<DrumKit a=\"\xc3\"/>" },
        { "a run of 0xD4", "<DrumKit>" + std::string (64, '\xd4') + "</DrumKit>" },
        { "an encoded surrogate", "<DrumKit a=\"\xed\xa0\x80\"/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A tree returned in part would be written out as text and differ from "null", so this
        // also catches a reader that stops at the fault and keeps what it has.
        EXPECT_EQ (read (c.text), "null") << c.text;
    }
}
