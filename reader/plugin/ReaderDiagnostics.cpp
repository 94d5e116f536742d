// The Reader's two developer diagnostics, written by the 500 ms timer: the
// chain-trace drain into "chain_reader.tsv" and the runtime probe line.

#include "reader/plugin/ReaderProcessor.h"

#include "reader/ProbeFile.h"
#include "reader/ReaderChainTrace.h"
#include "reader/plugin/UserFolder.h"

void ReaderAudioProcessor::drainChainTrace()
{
    if (! channel.isChainTraceEnabled())
        return;
    nemro::reader::drainReaderTrace (nemro::reader::userNemroFolder().getFullPathName().toStdString(), lastDroppedCount);
}

void ReaderAudioProcessor::writeProbeLine()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto line = nemro::reader::formatProbeLine (channel.probeSnapshot(), channel.getOwnership().now());
    nemro::reader::writeProbeTick (folder.getFullPathName().toStdString(), line);
}
