// The text of a restored state, read by expat before anything of the
// framework's sees it.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace StateText
{
// The XML text of a state block as the framework wraps it: "VC2!", a 32-bit
// little-endian length, then the text, of which the smaller of that length
// and the bytes present is read, up to the first zero byte. Empty when the
// block is 8 bytes or fewer, has another magic or a length that is not above
// zero, as the framework's reader has it.
std::string_view textOf (const void* data, int sizeInBytes);

// The document the text holds, or null unless it is well-formed XML 1.0 in
// UTF-8 (whatever its declaration says) whose root element is rootName in
// any letter case. Of the document only the elements and their attributes
// are kept, with references resolved; text, comments, processing
// instructions and the document type are left out, and so are attributes
// whose name starts with "base64:".
std::unique_ptr<juce::XmlElement> parse (std::string_view text, juce::StringRef rootName);

// parse (textOf (data, sizeInBytes), rootName).
std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes, juce::StringRef rootName);
}  // namespace StateText
