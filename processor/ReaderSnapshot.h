#pragma once

// The per-channel value the main plug-in hands to the editor, the chat, the
// evidence and the prompt code: the figures of one Reader slot or, for slot 0
// when no Reader is live there, of the master bus ("Master Bus").

#include "processor/ReaderFigures.h"

#include <juce_core/juce_core.h>

struct ReaderSnapshot : ReaderFigures
{
    bool valid = false;
    juce::String name;
};

// The master bus's channel value as the audio thread publishes it: no text,
// only whether it carries the fixed name "Master Bus".
struct MasterChannelRecord
{
    bool valid = false;
    bool named = false;
    ReaderFigures figures;

    ReaderSnapshot toReaderSnapshot() const
    {
        ReaderSnapshot s;
        static_cast<ReaderFigures&>(s) = figures;
        s.valid = valid;
        if (named)
            s.name = "Master Bus";
        return s;
    }
};
