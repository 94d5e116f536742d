#pragma once

// Mouse clicks delivered to a window's peer, as the window system delivers them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace nemro::editor_test
{
/** A press and release of the left button at `at` (editor coordinates), through the peer. */
inline void clickThroughPeer(juce::Component& editor, juce::Point<int> at)
{
    auto* peer = editor.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto p = peer->globalToLocal(editor.localPointToGlobal(at)).toFloat();
    const auto type = juce::MouseInputSource::InputSourceType::mouse;
    const juce::int64 now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(type, p, juce::ModifierKeys(), 0.0f, 0.0f, now);
    peer->handleMouseEvent(type, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, now + 1);
    peer->handleMouseEvent(type, p, juce::ModifierKeys(), 0.0f, 0.0f, now + 60);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

/** The same at the centre of `target`, a component inside `editor`. */
inline void clickThroughPeer(juce::Component& editor, juce::Component& target)
{
    clickThroughPeer(editor, editor.getLocalArea(&target, target.getLocalBounds()).getCentre());
}
} // namespace nemro::editor_test
