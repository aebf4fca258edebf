// A small shared object for the UI folder search test: the test copies it into a bundle
// layout, loads it and asks it where its module and its UI folder are, as the plug-in's own
// module would find them.
#include "loops/editor/LoopsPageProfile.h"

#include <string>

extern "C" __attribute__ ((visibility ("default"))) const char* dezeProbeModuleFile()
{
    static std::string path;
    path = deze::UiFolderSearchPlaces::fromSystem (deze::loops::loopsUiFolderProfile())
               .moduleFile.getFullPathName()
               .toStdString();
    return path.c_str();
}

// The search without the places a test machine may have set up (override, developer folder).
extern "C" __attribute__ ((visibility ("default"))) const char* dezeProbeFindUiFolder()
{
    const auto profile = deze::loops::loopsUiFolderProfile();
    auto places = deze::UiFolderSearchPlaces::fromSystem (profile);
    places.overrideValue = {};
    places.developerFolder = juce::File();
    static std::string path;
    path = deze::findUiDirectory (profile, places).getFullPathName().toStdString();
    return path.c_str();
}
