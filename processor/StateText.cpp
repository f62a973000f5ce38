#include "StateText.h"

#include <expat.h>

#include <cstring>
#include <limits>
#include <vector>

// Expat reads the text, not the framework's XML reader: that one reads past
// the end of malformed text (JUCE 8's past the end of its buffer, on bytes
// JUCE 7 turned away), never returns from a processing instruction followed
// by text, and refuses names that XML allows. The elements are built from
// expat's events, so the framework is only ever handed a tree.
namespace StateText
{
namespace
{
struct Builder
{
    XML_Parser parser;
    juce::StringRef rootName;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<juce::XmlElement*> open;  // from the root down to the element being read
};

void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto& builder = *static_cast<Builder*> (userData);
    const auto tag = juce::String::fromUTF8 (name);

    if (builder.open.empty() && ! tag.equalsIgnoreCase (builder.rootName))
    {
        XML_StopParser (builder.parser, XML_FALSE);
        return;
    }

    auto* element = new juce::XmlElement (tag);

    if (builder.open.empty())
        builder.root.reset (element);
    else
        builder.open.back()->addChildElement (element);

    builder.open.push_back (element);

    // The value tree decodes a "base64:" attribute into a binary property of
    // the name after the prefix, which may then stand twice in the tree.
    for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
    {
        const auto attributeName = juce::String::fromUTF8 (attribute[0]);

        if (! attributeName.startsWith ("base64:"))
            element->setAttribute (attributeName, juce::String::fromUTF8 (attribute[1]));
    }
}

void XMLCALL endElement (void* userData, const XML_Char*)
{
    // (A root refused as foreign still ends, when it is an empty element.)
    auto& open = static_cast<Builder*> (userData)->open;

    if (! open.empty())
        open.pop_back();
}
}  // namespace

std::string_view textOf (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    return { text, zero != nullptr ? (size_t) (zero - text) : available };
}

std::unique_ptr<juce::XmlElement> parse (std::string_view text, juce::StringRef rootName)
{
    if (text.empty() || text.size() > (size_t) std::numeric_limits<int>::max())
        return {};

    // The text is UTF-8 whatever its declaration claims, as the framework
    // has always read it; the encoding given here overrides the declaration.
    const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                XML_ParserFree);

    if (parser == nullptr)
        return {};

    Builder builder { parser.get(), rootName, nullptr, {} };
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), startElement, endElement);

    if (XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_OK)
        return {};

    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes, juce::StringRef rootName)
{
    return parse (textOf (data, sizeInBytes), rootName);
}
}  // namespace StateText
