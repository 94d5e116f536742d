/*
 * Keeps account of the server's connections, with no I/O. Each Id has an Entry in `entries`: a
 * Waiting one sits in waitingOrder, a Queued one in one lane of `queues`, and `at` marks its place
 * there. Body bytes are counted in `held` and `heldLarge`, reply bytes in `replyHeld` with
 * `replyOrder`, and `roomQueue` lists entries waiting for body room. When a limit would be passed,
 * other connections are chosen as victims, forgotten, and handed back to the caller in `evicted`.
 */
#include "service/ServerBook.h"

namespace nemro::service
{

ServerBook::ServerBook(Limits limits) : rules(limits)
{
}

// A Working entry is in no list, so nothing is removed for it.
void ServerBook::unlist(Entry& entry)
{
    if (entry.state == State::Waiting)
        waitingOrder.erase(entry.at);
    else if (entry.state == State::Queued)
        queues[laneIndex(entry.lane)].erase(entry.at);
}

// Lets go of everything the entry holds: its body and its reply.
void ServerBook::release(Entry& entry)
{
    // `heldLarge` drops only when large() counted the amount there, matching how fit added it.
    held -= entry.held;
    if (large(entry.held))
        heldLarge -= entry.held;
    entry.held = 0;
    if (entry.reply != 0)
    {
        replyHeld -= entry.reply;
        replyOrder.erase(entry.replyAt);
        entry.reply = 0;
    }
}

// An unknown id is ignored, so closing a connection that was already evicted does nothing.
void ServerBook::forget(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return;
    unlist(found->second);
    release(found->second);
    unqueueRoom(found->second);
    entries.erase(found);
}

void ServerBook::letGo(const std::vector<Id>& victims, std::vector<Id>& evicted)
{
    for (const Id victim : victims)
    {
        forget(victim);
        evicted.push_back(victim);
    }
}

// A known id counts as opened. At the connection limit, the connection waiting longest is evicted;
// when none is waiting, the new one is refused.
bool ServerBook::open(Id id, std::vector<Id>& evicted)
{
    if (contains(id))
        return true;
    if (entries.size() >= rules.maxConnections)
    {
        if (waitingOrder.empty())
            return false;
        letGo({ waitingOrder.front() }, evicted);
    }
    Entry& entry = entries[id];
    entry.at = waitingOrder.insert(waitingOrder.end(), id);
    return true;
}

// Moves the entry to the end of waitingOrder, so it becomes the last to be evicted by open and the
// last to be chosen in fit.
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

// E.g. a callerWait of 3 s plus a 2 s wait still running, against a slowBodyTime of 5 s, counts as
// slow.
bool ServerBook::slow(const Entry& entry, Clock::time_point now) const
{
    return entry.callerWait + (entry.awaited ? now - entry.awaitedSince : Clock::duration {}) >= rules.slowBodyTime;
}

// A running wait is added to callerWait before a new one starts, so repeated calls add up the
// waits without counting one twice.
void ServerBook::reading(Id id, bool awaited, Clock::time_point now)
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return;
    Entry& entry = found->second;
    if (entry.awaited)
        entry.callerWait += now - entry.awaitedSince;
    entry.awaited = awaited;
    entry.awaitedSince = now;
}

bool ServerBook::fit(Id id, std::size_t bytes, Clock::time_point now, std::vector<Id>& evicted)
{
    const auto found = entries.find(id);
    const std::size_t allRoom = rules.maxBodyBytesHeld + rules.smallBodyRoom;
    // Compared against the room left, so a huge `bytes` cannot wrap the sum.
    if (found == entries.end() || bytes > allRoom - found->second.held)
        return false;
    const std::size_t before = found->second.held;
    const std::size_t after = before + bytes;
    // A large body is never allowed past maxBodyBytesHeld on its own, whatever could be evicted.
    if (large(after) && after > rules.maxBodyBytesHeld)
        return false;
    // What the bodies would hold together, and the large ones among them.
    const std::size_t all = held + bytes;
    // E.g. with heldLarge at 10 MB, including this body's large 4 MB that grows to 5 MB, largeAll
    // = 10 - 4 + 5 = 11 MB.
    const std::size_t largeAll = heldLarge - (large(before) ? before : 0) + (large(after) ? after : 0);
    const std::size_t neededAll = all > allRoom ? all - allRoom : 0;
    const std::size_t neededLarge = largeAll > rules.maxBodyBytesHeld ? largeAll - rules.maxBodyBytesHeld : 0;
    if (neededAll > 0 || neededLarge > 0)
    {
        // Bodies still arriving on other connections make room, those waiting longest first, if
        // together they can; bodies of whole requests cannot, nor small ones coming at pace, nor
        // small ones for a large one.
        std::vector<Id> victims;
        std::size_t freedAll = 0;
        std::size_t freedLarge = 0;
        for (const Id other : waitingOrder)
        {
            if (freedAll >= neededAll && freedLarge >= neededLarge)
                break;
            const Entry& theirs = entries.at(other);
            if (other == id || theirs.held == 0)
                continue;
            const bool theirsLarge = large(theirs.held);
            if (!theirsLarge && (large(after) || freedAll >= neededAll || !slow(theirs, now)))
                continue;
            victims.push_back(other);
            freedAll += theirs.held;
            if (theirsLarge)
                freedLarge += theirs.held;
        }
        // Nobody is evicted unless the chosen victims together cover both shortfalls.
        if (freedAll < neededAll || freedLarge < neededLarge)
            return false;
        letGo(victims, evicted);
    }
    Entry& entry = entries.at(id);
    if (large(before))
        heldLarge -= before;
    if (large(after))
        heldLarge += after;
    // A body that starts from nothing restarts its count of time spent waiting on the caller.
    if (before == 0)
    {
        entry.callerWait = {};
        entry.awaited = false;
    }
    entry.held = after;
    held += bytes;
    return true;
}

// Granted at once, Waiting in roomQueue with `wanted` set, or Refused; an entry already waiting
// for room is refused.
ServerBook::Room ServerBook::reserve(Id id, std::size_t bytes, Clock::time_point now, bool mayWait, std::vector<Id>& evicted)
{
    const auto found = entries.find(id);
    if (found == entries.end() || found->second.wanted != 0)
        return Room::Refused;
    // Only a non-empty request that stays small may wait; while others are queued it waits behind
    // them instead of trying to fit.
    const bool waits = mayWait && bytes > 0 && !large(found->second.held + bytes);
    // The bodies of the plug-in's size take their turns in the order they came.
    if (!(waits && !roomQueue.empty()) && fit(id, bytes, now, evicted))
        return Room::Granted;
    // A request larger than all body room together could never fit, so it is refused rather than
    // queued.
    if (!waits || bytes > rules.maxBodyBytesHeld + rules.smallBodyRoom)
        return Room::Refused;
    Entry& entry = found->second;
    entry.wanted = bytes;
    entry.roomAt = roomQueue.insert(roomQueue.end(), id);
    return Room::Waiting;
}

void ServerBook::unqueueRoom(Entry& entry)
{
    if (entry.wanted == 0)
        return;
    roomQueue.erase(entry.roomAt);
    entry.wanted = 0;
}

// Grants in roomQueue order and stops at the first request that does not fit, so a later, smaller
// request never passes an earlier one.
std::vector<ServerBook::Id> ServerBook::grantWaiting(Clock::time_point now, std::vector<Id>& evicted)
{
    std::vector<Id> granted;
    while (!roomQueue.empty())
    {
        const Id id = roomQueue.front();
        Entry& entry = entries.at(id);
        if (!fit(id, entry.wanted, now, evicted))
            break;
        unqueueRoom(entry);
        granted.push_back(id);
    }
    return granted;
}

bool ServerBook::stopWaiting(Id id)
{
    const auto found = entries.find(id);
    if (found == entries.end() || found->second.wanted == 0)
        return false;
    unqueueRoom(found->second);
    return true;
}

// Victims come from replyOrder, the earliest holder first, and each victim loses its whole entry,
// not just its reply.
bool ServerBook::replying(Id id, std::size_t bytes, std::vector<Id>& evicted)
{
    const auto found = entries.find(id);
    // Compared against what is left of the cap, so a huge `bytes` cannot wrap.
    if (found == entries.end() || bytes > rules.maxReplyBytesHeld - found->second.reply)
        return false;
    if (bytes == 0)
        return true;
    if (replyHeld + bytes > rules.maxReplyBytesHeld)
    {
        const std::size_t needed = replyHeld + bytes - rules.maxReplyBytesHeld;
        std::vector<Id> victims;
        std::size_t freed = 0;
        for (const Id other : replyOrder)
        {
            if (freed >= needed)
                break;
            if (other == id)
                continue;
            victims.push_back(other);
            freed += entries.at(other).reply;
        }
        if (freed < needed)
            return false;
        letGo(victims, evicted);
    }
    Entry& entry = entries.at(id);
    // An entry joins replyOrder once, when it first holds reply bytes; bytes added later keep its
    // place.
    if (entry.reply == 0)
        entry.replyAt = replyOrder.insert(replyOrder.end(), id);
    entry.reply += bytes;
    replyHeld += bytes;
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

// Entries queued for queueTime or longer are passed over and left in the lane; the first younger
// one is removed and marked Working.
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
    // The entry leaves its lane but keeps the bytes it holds.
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
    // Cleared after the walk, so the iteration above is not disturbed.
    for (auto& queue : queues)
        queue.clear();
    return cancelled;
}

// Frees the body and reply bytes but keeps the entry and its state.
void ServerBook::replied(Id id)
{
    const auto found = entries.find(id);
    if (found != entries.end())
        release(found->second);
}

void ServerBook::close(Id id)
{
    forget(id);
}

// nullopt for an id never opened, or one already forgotten through close or eviction.
std::optional<ServerBook::State> ServerBook::state(Id id) const
{
    const auto found = entries.find(id);
    if (found == entries.end())
        return std::nullopt;
    return found->second.state;
}

} // namespace nemro::service
