#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace deze::test
{
/** Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the
    object, so code that uses the user's standard folders works in a sandbox. Restores the
    previous environment afterwards.
*/
class TempHome
{
public:
    TempHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("deze-home-" +
                                   juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        root.createDirectory();
        save ("HOME", root.getFullPathName());
        save ("XDG_CACHE_HOME", root.getChildFile (".cache").getFullPathName());
        save ("XDG_CONFIG_HOME", "");
    }

    ~TempHome()
    {
        for (auto& [name, value, had] : saved)
        {
            if (had)
                ::setenv (name.c_str(), value.c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
        root.deleteRecursively();
    }

    TempHome (const TempHome&) = delete;
    TempHome& operator= (const TempHome&) = delete;

    const juce::File& home() const { return root; }
    juce::File config() const { return root.getChildFile (".config"); }
    juce::File documents() const { return root.getChildFile ("Documents"); }
    juce::File cache() const { return root.getChildFile (".cache"); }

private:
    struct Saved
    {
        std::string name, value;
        bool had;
    };

    void save (const char* name, const juce::String& value)
    {
        const char* old = std::getenv (name);
        saved.push_back ({name, old != nullptr ? old : "", old != nullptr});
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

    juce::File root;
    std::vector<Saved> saved;
};
} // namespace deze::test
