// The renderer's edge table sorts each pixel row's crossings. A stroke's outline runs out
// along one side of the curve and back along the other, so every row receives its crossings
// in rising and then falling x, the order its sort handles worst: most of a noisy master
// spectrum's paint went there. The same edges handed over left to right, each as an open
// piece of its own (a filled path's open pieces are not closed, so nothing is added), make
// the very same table with little left to sort. Any order of the edges gives the same pixels;
// this one is only the fastest to sort.

#include "editor/OrderedStroke.h"

#include <algorithm>
#include <vector>

void strokeInScanOrder(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type)
{
    // What Graphics::strokePath builds before filling.
    juce::Path outline;
    type.createStrokedPath(outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());

    // Its edges as the renderer walks them (closing edges included).
    std::vector<juce::Line<float>> edges;
    for (juce::PathFlatteningIterator it(outline); it.next();)
        edges.emplace_back(it.x1, it.y1, it.x2, it.y2);
    if (edges.empty())
        return;

    // Out to the far end, then back: the way back reversed and merged with the way out by
    // left edge. Other shapes come out less ordered, never wrong.
    const auto left = [](const juce::Line<float>& e) { return std::min(e.getStartX(), e.getEndX()); };
    const auto byLeft = [&](const juce::Line<float>& a, const juce::Line<float>& b) { return left(a) < left(b); };
    const auto farEnd = std::max_element(edges.begin(), edges.end(), byLeft);
    std::reverse(farEnd, edges.end());
    std::vector<juce::Line<float>> ordered(edges.size());
    std::merge(edges.begin(), farEnd, farEnd, edges.end(), ordered.begin(), byLeft);

    juce::Path pieces;
    pieces.setUsingNonZeroWinding(outline.isUsingNonZeroWinding());
    pieces.preallocateSpace(static_cast<int>(ordered.size()) * 6);
    for (const auto& e : ordered)
    {
        pieces.startNewSubPath(e.getStart());
        pieces.lineTo(e.getEnd());
    }
    g.fillPath(pieces);
}
