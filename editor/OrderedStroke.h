#pragma once

#include <juce_graphics/juce_graphics.h>

/** Strokes `path` into `g` exactly as Graphics::strokePath(path, type) does, to the same
    pixels, but hands the outline's edges to the renderer from left to right. A jagged curve
    (a noisy spectrum) strokes in well under half the time.
    That holds for butt and square ends with any joints: their outline is straight edges only,
    which the renderer transforms end for end as it would have. Rounded ends put curves into
    the outline, which the renderer flattens after the context's transform and this would
    flatten before it (other edges under a scale): those strokes go to Graphics::strokePath. */
void strokeInScanOrder(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type);
