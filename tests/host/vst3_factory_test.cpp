// What the module tells a VST3 host before any instance exists: its factory,
// and the moduleinfo.json in the bundle where the framework writes one.
#include <gtest/gtest.h>

#include "framework_version.h"
#include "vst3_host_support.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <string>
#include <vector>

namespace
{
using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;

// The module opened as a host opens it: the platform's entry call first, then
// the factory.
struct Module
{
    // Each step runs only if the one before it worked. A failure throws nothing and leaves factory
    // null, so a test must assert on factory before it uses it.
    Module()
    {
        if (! library.open (DRUMKIT_VST3_BINARY))
            return;
#if JUCE_WINDOWS
        // Both entry points are looked up before the entry call, so a module without an exit call
        // is not entered at all.
        auto entry = reinterpret_cast<bool (*)()> (library.getFunction ("InitDll"));
        exit = reinterpret_cast<bool (*)()> (library.getFunction ("ExitDll"));
        entered = entry != nullptr && exit != nullptr && entry();
#else
        // This entry call takes the library's native handle, which the Windows one does not.
        auto entry = reinterpret_cast<bool (*) (void*)> (library.getFunction ("ModuleEntry"));
        exit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit"));
        entered = entry != nullptr && exit != nullptr && entry (library.getNativeHandle());
#endif
        // The lookup may come early, but the call waits for entered: the factory is asked for only
        // after the module's entry call has returned true.
        auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (library.getFunction ("GetPluginFactory"));
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    // The order matters: the factory's code lives in the module, so its reference goes first, then
    // the exit call. The library member closes after this body, once nothing from the module is in
    // use.
    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            exit();
    }

    juce::DynamicLibrary library;
    bool (*exit)() = nullptr;
    // True only when the entry call succeeded, which also means exit is not null; it keeps the two
    // calls paired.
    bool entered = false;
    // A reference this struct owns, given back in the destructor. Tests borrow it and must not
    // release it.
    IPluginFactory* factory = nullptr;
};

// The high byte becomes the first character: 0x546C776D gives "Tlwm".
std::string fourCC (Steinberg::uint32 word)
{
    return { (char) (word >> 24), (char) (word >> 16), (char) (word >> 8), (char) word };
}

// Takes index 0 to 3 in a 16-byte class ID; index 2 reads bytes 8 to 11. The bytes are read as
// unsigned because a plain char of 0x80 or more could be sign-extended and spoil the word.
Steinberg::uint32 bigEndianWord (const char* cid, int index)
{
    auto* b = reinterpret_cast<const unsigned char*> (cid) + index * 4;
    return ((Steinberg::uint32) b[0] << 24) | ((Steinberg::uint32) b[1] << 16) | ((Steinberg::uint32) b[2] << 8) | b[3];
}

// The classes the factory registers, in its order: the component and the
// controller, then the framework's own compatibility class where it adds one
// (flags 0, no sub-categories).
struct ExpectedClass
{
    const char* category;
    Steinberg::uint32 classFlags;
    const char* subCategories;
};

// Two entries, or three with the compatibility class. One test compares the fields one by one, the
// other uses just the count.
std::vector<ExpectedClass> expectedClasses()
{
    std::vector<ExpectedClass> classes { { "Audio Module Class", 2, "Instrument|Drum" },
                                         { "Component Controller Class", 2, "Instrument|Drum" } };
    if (framework::vst3HasCompatibilityClass)
        classes.push_back ({ "Plugin Compatibility Class", 0, "" });
    return classes;
}

// Returns an empty list when the factory lacks IPluginFactory2, and leaves out a class whose info
// call fails. Neither is reported here, so callers must compare the size with the count they
// expect.
std::vector<Steinberg::PClassInfo2> classInfos (IPluginFactory* factory)
{
    std::vector<Steinberg::PClassInfo2> infos;
    // Asks the factory for the newer interface and holds its own reference, released when this
    // function returns.
    Steinberg::FUnknownPtr<IPluginFactory2> factory2 (factory);
    if (! factory2)
        return infos;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 c {};
        if (factory2->getClassInfo2 (i, &c) == Steinberg::kResultOk)
            infos.push_back (c);
    }
    return infos;
}
}  // namespace

TEST (Vst3Factory, ReportsTheMakerAndTheDrumClasses)
{
    Module module;
    // Asserted apart from the factory, so that a library that did not open is told from one whose
    // entry or factory call failed.
    ASSERT_NE (module.library.getNativeHandle(), nullptr) << DRUMKIT_VST3_BINARY;
    ASSERT_NE (module.factory, nullptr);

    Steinberg::PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Tallowmere");
    const std::string url (info.url);
    EXPECT_EQ (url.rfind ("https://", 0), 0u) << url;
    EXPECT_GT (url.size(), std::string ("https:///lab/drumkit/").size()) << url;
    EXPECT_EQ (url.substr (url.size() - 13), "/lab/drumkit/") << url;
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);

    const auto expected = expectedClasses();
    // The factory's own count is checked first, then the number of infos read, so the loop can
    // index both lists together.
    ASSERT_EQ (module.factory->countClasses(), (Steinberg::int32) expected.size());
    const auto classes = classInfos (module.factory);
    ASSERT_EQ (classes.size(), expected.size());

    for (size_t i = 0; i < classes.size(); ++i)
    {
        const auto& c = classes[i];
        SCOPED_TRACE (c.category);
        // Entries are matched by position, so a change in the order of registration fails too.
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_EQ (c.classFlags, expected[i].classFlags);
        EXPECT_STREQ (c.subCategories, expected[i].subCategories);
        EXPECT_STREQ (c.name, "Tallowmere Drum Kit");
        EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_STREQ (c.vendor, "Tallowmere");
        EXPECT_STREQ (c.version, DRUMKIT_VERSION_STRING);
        // The SDK the module was built with, as its headers name it.
        EXPECT_STREQ (c.sdkVersion, kVstVersionString);
        // The last two words of the class ID are the two codes.
        EXPECT_EQ (fourCC (bigEndianWord (c.cid, 2)), "Tlwm");
        EXPECT_EQ (fourCC (bigEndianWord (c.cid, 3)), "Tlvp");
    }
}

// A host that finds Contents/Resources/moduleinfo.json reads the plug-in's
// identity from it without loading the module, so it must say what the
// factory says.
TEST (Vst3Factory, ModuleInfoDescribesWhatTheFactoryReports)
{
    const auto file = vst3_host::bundle().getChildFile ("Contents/Resources/moduleinfo.json");
    if (! framework::vst3BundleHasModuleInfo)
    {
        // The absence is checked as well: a framework that begins to write the file fails here
        // until the constant is changed.
        EXPECT_FALSE (file.exists()) << file.getFullPathName();
        return;
    }
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    Module module;
    ASSERT_NE (module.factory, nullptr);
    Steinberg::PFactoryInfo factoryInfo {};
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    const auto classes = classInfos (module.factory);
    // Without this, an empty list from classInfos would agree with an empty "Classes" array and
    // the loop would compare nothing.
    ASSERT_EQ (classes.size(), expectedClasses().size());

    // JSON5, as the VST3 SDK writes it; JUCE's reader takes its trailing commas.
    const auto info = juce::JSON::parse (file.loadFileAsString());
    // Text that cannot be parsed gives a void value, which is not an object; the file's text is
    // then printed.
    ASSERT_TRUE (info.isObject()) << file.loadFileAsString();
    EXPECT_EQ (info["Name"].toString(), "Tallowmere Drum Kit");
    EXPECT_EQ (info["Version"].toString(), DRUMKIT_VERSION_STRING);

    // A property that is absent reads as a void value, with empty text and false as a bool, so the
    // lookups below can be chained without null checks.
    const auto& factory = info["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString().toStdString(), std::string (factoryInfo.vendor));
    EXPECT_EQ (factory["URL"].toString().toStdString(), std::string (factoryInfo.url));
    EXPECT_EQ (factory["E-Mail"].toString().toStdString(), "");
    EXPECT_TRUE ((bool) factory["Flags"]["Unicode"]);
    EXPECT_FALSE ((bool) factory["Flags"]["Classes Discardable"]);
    EXPECT_FALSE ((bool) factory["Flags"]["Component Non Discardable"]);
    // It claims to replace no older plug-in.
    EXPECT_TRUE (info["Compatibility"].isVoid() || info["Compatibility"].size() == 0);

    // Null when "Classes" is absent or is not an array.
    const auto* listed = info["Classes"].getArray();
    ASSERT_NE (listed, nullptr);
    ASSERT_EQ ((size_t) listed->size(), classes.size());
    // Standard strings let the test framework print both sides when they differ.
    const auto text = [] (const juce::var& v) { return v.toString().toStdString(); };
    for (size_t i = 0; i < classes.size(); ++i)
    {
        const auto& c = classes[i];
        const auto& l = listed->getReference ((int) i);
        SCOPED_TRACE (c.category);
        // Group size 0 puts no spaces between the bytes, so the 16 bytes in memory order become 32
        // digits: 0x54, 0x6C begin "546C". The helper writes lower case, hence the conversion.
        EXPECT_EQ (text (l["CID"]),
                   juce::String::toHexString (c.cid, (int) sizeof (c.cid), 0).toUpperCase().toStdString());
        EXPECT_EQ (text (l["Category"]), std::string (c.category));
        EXPECT_EQ (text (l["Name"]), std::string (c.name));
        EXPECT_EQ (text (l["Vendor"]), std::string (c.vendor));
        EXPECT_EQ (text (l["Version"]), std::string (c.version));
        EXPECT_EQ (text (l["SDKVersion"]), std::string (c.sdkVersion));
        EXPECT_EQ ((int) l["Class Flags"], (int) c.classFlags);
        EXPECT_EQ ((int) l["Cardinality"], c.cardinality);
        // The file lists sub-categories as an array, the factory as one string: "Instrument" and
        // "Drum" join to "Instrument|Drum". A class with none gives an empty string on both sides.
        juce::StringArray subCategories;
        if (const auto* names = l["Sub Categories"].getArray())
            for (const auto& name : *names)
                subCategories.add (name.toString());
        EXPECT_EQ (subCategories.joinIntoString ("|").toStdString(), std::string (c.subCategories));
    }
}
