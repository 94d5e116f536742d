// The rating row under an answer the advice service filed: YES or NO posts that answer's
// rating in the background and hides the row; the first rating of a pane is thanked. Nothing
// comes back to the pane: a failed post is never shown.

#include "chat/ChatComponent.h"

#include "chat/text/Onboarding.h"
#include "processor/PluginProcessor.h"

namespace
{
constexpr int kSideCallTimeoutMs = 10000;
// The service answers a post to "/rate" with a short JSON object; more is not read.
constexpr std::size_t kSideCallReplyLimit = 64 * 1024;
} // namespace

void ChatComponent::submitRating(bool up)
{
    if (lastRecordId.isEmpty())
        return;
    postRating(juce::String::fromUTF8(nemro::chat::ratingBody(lastRecordId.toStdString(), up).c_str()));
    lastRecordId = {};
    showRatingRow(false);
    if (!thanksShown)
    {
        thanksShown = true;
        sendMessage(nemro::chat::kRatingThanks);
    }
}

void ChatComponent::postRating(const juce::String& body)
{
    postToRate(body.toStdString(), nullptr);
}

void ChatComponent::postToRate(std::string body, std::function<void(const ServiceCalls::Reply&)> onReply)
{
    processor.sideCalls.launch([text = std::move(body), handler = std::move(onReply)](ServiceCalls::Call& call) {
        // Read here, as the request thread reads it: an address the preferences refuse gets
        // nothing sent.
        const juce::String url = serviceEndpoint("rate");
        if (url.isEmpty())
            return;
        const ServiceCalls::Reply reply = call.post(url, text, jsonPostHeaders(), kSideCallTimeoutMs, kSideCallReplyLimit);
        if (reply.connected && handler)
            handler(reply);
    });
}
