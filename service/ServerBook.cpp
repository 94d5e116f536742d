#include "service/ServerBook.h"

namespace nemro::service
{

ServerBook::ServerBook(Limits limits) : rules(limits)
{
}

void ServerBook::unlist(Entry& entry)
{
    if (entry.state == State::Waiting)
        waitingOrder.erase(entry.at);
    else if (entry.state == State::Queued)
        queues[laneIndex(entry.lane)].erase(entry.at);
}

void ServerBook::forget(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return;
    unlist(found->second);
    held -= found->second.held;
    entries.erase(found);
}

bool ServerBook::open(Id id, std::vector<Id>& evicted)
{
    if (contains(id))
        return true;
    if (entries.size() >= rules.maxConnections)
    {
        if (waitingOrder.empty())
            return false;
        const Id oldest = waitingOrder.front();
        forget(oldest);
        evicted.push_back(oldest);
    }
    Entry& entry = entries[id];
    entry.at = waitingOrder.insert(waitingOrder.end(), id);
    return true;
}

void ServerBook::waiting(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return;
    Entry& entry = found->second;
    unlist(entry);
    entry.state = State::Waiting;
    entry.at = waitingOrder.insert(waitingOrder.end(), id);
}

bool ServerBook::reserve(Id id, std::size_t bytes, std::vector<Id>& evicted)
{
    const auto found = entries.find(id);
    if (found == entries.end() || bytes > rules.maxBodyBytesHeld - found->second.held)
        return false;
    if (held + bytes > rules.maxBodyBytesHeld)
    {
        // Bodies still arriving on connections that have waited longer make room, if together
        // they can; bodies of whole requests cannot.
        const std::size_t needed = held + bytes - rules.maxBodyBytesHeld;
        std::vector<Id> victims;
        std::size_t freed = 0;
        for (const Id other : waitingOrder)
        {
            if (freed >= needed)
                break;
            const std::size_t theirs = entries.at(other).held;
            if (other == id || theirs == 0)
                continue;
            victims.push_back(other);
            freed += theirs;
        }
        if (freed < needed)
            return false;
        for (const Id victim : victims)
        {
            forget(victim);
            evicted.push_back(victim);
        }
    }
    entries.at(id).held += bytes;
    held += bytes;
    return true;
}

bool ServerBook::queue(Id id, int lane, Clock::time_point now)
{
    const auto found = entries.find(id);
    if (found == entries.end() || found->second.state != State::Waiting)
        return false;
    Entry& entry = found->second;
    unlist(entry);
    entry.state = State::Queued;
    entry.lane = static_cast<int>(laneIndex(lane));
    entry.queuedAt = now;
    auto& queue = queues[laneIndex(lane)];
    entry.at = queue.insert(queue.end(), id);
    return true;
}

std::optional<ServerBook::Id> ServerBook::take(int lane, Clock::time_point now)
{
    auto& queue = queues[laneIndex(lane)];
    for (auto at = queue.begin(); at != queue.end(); ++at)
    {
        Entry& entry = entries.at(*at);
        if (now - entry.queuedAt >= rules.queueTime)
            continue;
        const Id id = *at;
        queue.erase(at);
        entry.state = State::Working;
        return id;
    }
    return std::nullopt;
}

bool ServerBook::cancel(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end() || found->second.state != State::Queued)
        return false;
    unlist(found->second);
    found->second.state = State::Working;
    return true;
}

std::vector<ServerBook::Id> ServerBook::cancelAll()
{
    std::vector<Id> cancelled;
    for (auto& queue : queues)
        for (const Id id : queue)
        {
            entries.at(id).state = State::Working;
            cancelled.push_back(id);
        }
    for (auto& queue : queues)
        queue.clear();
    return cancelled;
}

void ServerBook::replied(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return;
    held -= found->second.held;
    found->second.held = 0;
}

void ServerBook::close(Id id)
{
    forget(id);
}

std::optional<ServerBook::State> ServerBook::state(Id id) const
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return std::nullopt;
    return found->second.state;
}

} // namespace nemro::service
