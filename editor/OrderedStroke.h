#pragma once

#include <juce_graphics/juce_graphics.h>

/** Strokes `path` into `g` exactly as Graphics::strokePath(path, type) does, to the same
    pixels, but hands the outline's edges to the renderer from left to right. A jagged curve
    (a noisy spectrum) strokes in well under half the time. */
void strokeInScanOrder(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type);
