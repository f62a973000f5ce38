// What the module's factory tells a VST3 host before any instance exists.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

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
    Module()
    {
        if (! library.open (DRUMKIT_VST3_BINARY))
            return;
       #if JUCE_WINDOWS
        auto entry = reinterpret_cast<bool (*)()> (library.getFunction ("InitDll"));
        exit = reinterpret_cast<bool (*)()> (library.getFunction ("ExitDll"));
        entered = entry != nullptr && exit != nullptr && entry();
       #else
        auto entry = reinterpret_cast<bool (*) (void*)> (library.getFunction ("ModuleEntry"));
        exit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit"));
        entered = entry != nullptr && exit != nullptr && entry (library.getNativeHandle());
       #endif
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (library.getFunction ("GetPluginFactory"));
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            exit();
    }

    juce::DynamicLibrary library;
    bool (*exit)() = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

std::string fourCC (Steinberg::uint32 word)
{
    return { (char) (word >> 24), (char) (word >> 16), (char) (word >> 8), (char) word };
}

Steinberg::uint32 bigEndianWord (const char* cid, int index)
{
    auto* b = reinterpret_cast<const unsigned char*> (cid) + index * 4;
    return ((Steinberg::uint32) b[0] << 24) | ((Steinberg::uint32) b[1] << 16) | ((Steinberg::uint32) b[2] << 8) | b[3];
}
} // namespace

TEST (Vst3Factory, ReportsTheMakerAndTwoDrumClasses)
{
    Module module;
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

    ASSERT_EQ (module.factory->countClasses(), 2);

    Steinberg::FUnknownPtr<IPluginFactory2> factory2 (module.factory);
    ASSERT_TRUE (factory2);

    std::vector<std::string> categories;
    for (Steinberg::int32 i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        categories.emplace_back (c.category);
        EXPECT_STREQ (c.name, "Tallowmere Drum Kit");
        EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (c.classFlags, 2u);
        EXPECT_STREQ (c.subCategories, "Instrument|Drum");
        EXPECT_STREQ (c.vendor, "Tallowmere");
        EXPECT_STREQ (c.version, "1.0.0");
        EXPECT_EQ (std::string (c.sdkVersion).rfind ("VST 3.", 0), 0u) << c.sdkVersion;
        // The last two words of the class ID are the two codes.
        EXPECT_EQ (fourCC (bigEndianWord (c.cid, 2)), "Tlwm");
        EXPECT_EQ (fourCC (bigEndianWord (c.cid, 3)), "Tlvp");
    }
    EXPECT_EQ (categories, (std::vector<std::string> { "Audio Module Class", "Component Controller Class" }));
}
