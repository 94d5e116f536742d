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
    // Only straight edges are the renderer's own once flattened here (see the header).
    if (type.getEndStyle() == juce::PathStrokeType::rounded)
    {
        g.strokePath(path, type);
        return;
    }

    // What Graphics::strokePath builds before filling.
    juce::Path outline;
    type.createStrokedPath(outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());

    // Its edges as the renderer walks them (closing edges included).
    std::vector<juce::Line<float>> edges;
    for (juce::PathFlatteningIterator it(outline); it.next();)
        edges.emplace_back(it.x1, it.y1, it.x2, it.y2);
    if (edges.empty())
        return;

    // Out to the far end, then back: the way back reversed, and the two taken together by
    // whichever next edge starts further left. Whatever the shape, every edge is taken once;
    // shapes of another kind only come out less ordered.
    const auto left = [](const juce::Line<float>& e) { return std::min(e.getStartX(), e.getEndX()); };
    const auto farEnd = std::max_element(edges.begin(), edges.end(),
                                         [&](const auto& a, const auto& b) { return left(a) < left(b); });
    std::reverse(farEnd, edges.end());
    std::vector<juce::Line<float>> ordered;
    ordered.reserve(edges.size());
    for (auto out = edges.begin(), back = farEnd; out != farEnd || back != edges.end();)
        ordered.push_back(back == edges.end() || (out != farEnd && left(*out) <= left(*back)) ? *out++ : *back++);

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
