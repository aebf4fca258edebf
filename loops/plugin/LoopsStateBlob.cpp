/*
 * Packs the instance-state JSON and the parameter XML into one byte block and splits such a block
 * again. Both functions must agree on the layout: no lengths are stored, so the reader finds the
 * end of each text by its zero byte.
 */
#include "loops/plugin/LoopsStateBlob.h"

#include "suite/state/TextGuards.h"

namespace deze::loops
{
juce::MemoryBlock writeStateBlob (const juce::String& instanceStateJson, const juce::String& parameterXml)
{
    juce::MemoryOutputStream out;
    out.writeInt (3); // little-endian
    out.write (instanceStateJson.toRawUTF8(), instanceStateJson.getNumBytesAsUTF8());
    out.writeByte (0);
    out.write (parameterXml.toRawUTF8(), parameterXml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

StateBlob readStateBlob (const void* data, int sizeInBytes)
{
    StateBlob blob;
    if (data == nullptr || sizeInBytes < 4)
        return blob;

    const auto* bytes = static_cast<const char*> (data);
    blob.version = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes));
    // The version stays in the result even when it is refused; a field above the int range turns
    // negative and fails here too.
    if (blob.version < 1 || blob.version > 3)
        return blob;

    const char* end = bytes + sizeInBytes;
    const char* p = bytes + 4;
    // Each call moves p past one text and its zero byte, so the calls must follow the order of
    // writing.
    auto readText = [&p, end]
    {
        const char* start = p;
        while (p < end && *p != 0)
            ++p;
        auto text = juce::String::fromUTF8 (start, static_cast<int> (p - start));
        if (p < end)
            ++p; // the zero byte
        return text;
    };

    blob.instanceStateJson = readText();
    if (blob.version == 3 && p < end)
        blob.parameterXml = readText();

    // Texts nested deeper than JUCE's recursive parsers can take are refused whole.
    blob.valid = deze::TextGuards::isJsonNestingWithinLimit (blob.instanceStateJson) &&
                 deze::TextGuards::isXmlNestingWithinLimit (blob.parameterXml);
    return blob;
}
} // namespace deze::loops
