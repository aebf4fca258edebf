// A second writer of one samples folder for the tests: downloads a run of catalog sounds into
// the folder it is given, exactly as a plug-in's download does, and writes down the file each
// answer names. Several of these run at once against one folder.
//
//     wav_publisher <samples folder> <sounds address> <first id> <count> <answers file>
//
// Sound <first id + i> is "<address>/<id>.wav" under the title "Shared Title <i + 1>", so two
// runs with different first ids download the same titles. The run starts when its standard
// input ends (the test closes the pipe once every writer is ready), so the writers begin
// together. Each answer is a line "<id><TAB><path>" ("" when the download failed).

#include "suite/net/SoundFetch.h"
#include "suite/net/WavFileDownload.h"

#include <unistd.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: wav_publisher <folder> <address> <first id> <count> <answers>\n");
        return 2;
    }
    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const auto address = juce::String::fromUTF8 (argv[2]);
    const auto firstId = juce::String (argv[3]).getIntValue();
    const auto count = juce::String (argv[4]).getIntValue();
    const juce::File answers (juce::String::fromUTF8 (argv[5]));

    char ignored = 0;
    while (::read (STDIN_FILENO, &ignored, 1) > 0)
    {
    }

    const deze::TransferCanceller never;
    juce::String text;
    for (int i = 0; i < count; ++i)
    {
        const auto id = juce::String (firstId + i);
        juce::String failure;
        const auto file = deze::downloadSoundWavInto (folder, {id, "Shared Title " + juce::String (i + 1), {}},
                                                      address + "/" + id + ".wav", never, 10000, 512,
                                                      deze::SoundFetchLimits::webSoundPolicy(), &failure);
        text << id << "\t" << file.getFullPathName() << "\n";
        if (file == juce::File())
            std::fprintf (stderr, "%s: %s\n", id.toRawUTF8(), failure.toRawUTF8());
    }
    return answers.replaceWithText (text) ? 0 : 1;
}
