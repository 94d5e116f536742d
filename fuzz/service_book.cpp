// The HTTP server's bookkeeping (service/ServerBook.h) under any order of events the fuzzer's
// bytes make up: connections opening, waiting, bodies arriving or waiting for room and given it,
// requests queued, taken by workers, cancelled (a caller gone, a deadline, a stop), replies on
// their way and read, closed, and a clock that moves. A plain model of each connection checks it
// after every event: the cap, the body budget (with its room kept for small bodies) and the reply
// budget hold, only connections waiting for a request make room for a body (those waiting
// longest first, each only where it helps: large bodies for any, small ones only for a small
// one and once their callers kept the service waiting), small bodies that may wait take their turns
// in the order they came, only those with replies unread make room for a reply (those unread
// longest first), a worker takes requests in their order and never one past its deadline, and a
// request is taken back only while it is queued.
//
// Input: pairs of bytes, an event (first byte) and its argument (second byte).
#include "service/ServerBook.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace
{
using nemro::service::ServerBook;
using State = ServerBook::State;

constexpr std::size_t kCap = 6;
constexpr std::size_t kBudget = 1000;   // large bodies
constexpr std::size_t kSmall = 300;     // a small body, at most
constexpr std::size_t kRoom = 400;      // kept for small bodies
constexpr std::size_t kReplies = 1000;
constexpr auto kQueueTime = std::chrono::seconds(1);
constexpr auto kSlowBodyTime = std::chrono::milliseconds(500);

struct Modelled
{
    State state = State::Waiting;
    std::size_t held = 0;
    int lane = 0;
    ServerBook::Clock::time_point queuedAt {};
    std::uint64_t since = 0;   // when it began to wait for a request, or was queued
    std::size_t reply = 0;
    std::uint64_t replySince = 0;   // when its reply began to wait to be read
    std::size_t wanted = 0;         // the room it waits for
    std::uint64_t wantedSince = 0;  // when it began to wait for room
    ServerBook::Clock::duration callerWait {};   // how long its caller kept its body's reading waiting
    bool awaited = false;                        // and the reading waits for it now, since:
    ServerBook::Clock::time_point awaitedSince {};
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool expired(const Modelled& m, ServerBook::Clock::time_point now)
{
    return now - m.queuedAt >= kQueueTime;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ServerBook::Limits limits;
    limits.maxConnections = kCap;
    limits.maxBodyBytesHeld = kBudget;
    limits.smallBodyBytes = kSmall;
    limits.smallBodyRoom = kRoom;
    limits.maxReplyBytesHeld = kReplies;
    limits.queueTime = kQueueTime;
    limits.slowBodyTime = kSlowBodyTime;
    ServerBook book(limits);
    std::map<ServerBook::Id, Modelled> model;
    ServerBook::Clock::time_point now {};
    std::uint64_t tick = 0;
    ServerBook::Id next = 1;

    // The connections other than `except` that `listed` picks, from the earliest to the latest
    // by the time `when` gives, each taken where `wanted` says so.
    auto choose = [&](ServerBook::Id except, auto listed, auto when, auto wanted) {
        std::vector<std::pair<std::uint64_t, ServerBook::Id>> order;
        for (const auto& [other, m] : model)
            if (other != except && listed(m))
                order.emplace_back(when(m), other);
        std::sort(order.begin(), order.end());
        std::vector<ServerBook::Id> chosen;
        for (const auto& [time, other] : order)
            if (wanted(model.at(other)))
                chosen.push_back(other);
        return chosen;
    };

    // Whether `bytes` more fit on `id` at `now`, bodies still arriving elsewhere making room
    // (into `victims`) as the book makes it.
    auto bodyFits = [&](ServerBook::Id id, std::size_t bytes, std::vector<ServerBook::Id>& victims) {
        const auto found = model.find(id);
        const std::size_t before = found != model.end() ? found->second.held : 0;
        const std::size_t after = before + bytes;
        std::size_t total = bytes;
        std::size_t large = after > kSmall ? after : 0;
        for (const auto& [other, m] : model)
        {
            total += m.held;
            if (other != id && m.held > kSmall)
                large += m.held;
        }
        const std::size_t neededAll = total > kBudget + kRoom ? total - kBudget - kRoom : 0;
        const std::size_t neededLarge = large > kBudget ? large - kBudget : 0;
        std::size_t freedAll = 0;
        std::size_t freedLarge = 0;
        victims = choose(
            id, [](const Modelled& m) { return m.state == State::Waiting && m.held > 0; },
            [](const Modelled& m) { return m.since; },
            [&](const Modelled& m) {
                if (freedAll >= neededAll && freedLarge >= neededLarge)
                    return false;
                const bool theirsLarge = m.held > kSmall;
                const bool slow = m.callerWait + (m.awaited ? now - m.awaitedSince : ServerBook::Clock::duration {}) >= kSlowBodyTime;
                if (!theirsLarge && (after > kSmall || freedAll >= neededAll || !slow))
                    return false;
                freedAll += m.held;
                freedLarge += theirsLarge ? m.held : 0;
                return true;
            });
        return found != model.end() && after <= kBudget + kRoom && (after <= kSmall || after <= kBudget)
               && freedAll >= neededAll && freedLarge >= neededLarge;
    };
    // Room taken on `id`: the victims go, and its body holds `bytes` more.
    auto take = [&](ServerBook::Id id, std::size_t bytes, const std::vector<ServerBook::Id>& victims) {
        for (const ServerBook::Id victim : victims)
            model.erase(victim);
        Modelled& m = model.at(id);
        if (m.held == 0)
        {
            m.callerWait = {};
            m.awaited = false;
        }
        m.held += bytes;
    };

    for (std::size_t at = 0; at + 1 < size; at += 2)
    {
        const std::uint8_t event = data[at] % 14;
        const std::uint8_t argument = data[at + 1];
        const ServerBook::Id id = argument % (next + 1);   // now and then one never opened
        const int lane = argument & 1;
        const auto found = model.find(id);
        std::vector<ServerBook::Id> evicted;
        switch (event)
        {
            case 0:
            {
                const ServerBook::Id opened = next++;
                const bool full = model.size() >= kCap;
                // At the cap, the connection that has waited longest for a request makes room.
                bool first = true;
                const auto victims = choose(
                    0, [](const Modelled& m) { return m.state == State::Waiting; }, [](const Modelled& m) { return m.since; },
                    [&](const Modelled&) { return std::exchange(first, false) && full; });
                const bool taken = book.open(opened, evicted);
                check(taken == (!full || !victims.empty()));
                check(evicted == victims);
                for (const ServerBook::Id victim : evicted)
                    model.erase(victim);
                if (taken)
                    model[opened] = { State::Waiting, 0, 0, {}, ++tick, 0, 0, 0, 0, {}, false, {} };
                break;
            }
            case 1:
                book.waiting(id);
                if (found != model.end())
                {
                    found->second.state = State::Waiting;
                    found->second.since = ++tick;
                }
                break;
            case 2:
            {
                const std::size_t bytes = (argument % 8) * 100u + (argument >= 240 ? kBudget : 0u);
                const bool mayWait = (argument & 8) != 0;
                // Room made as the book makes it; a small body that may wait takes its turn
                // behind those already waiting, else waits when there is none.
                const bool known = found != model.end() && found->second.wanted == 0;
                const bool waits = known && mayWait && bytes > 0 && found->second.held + bytes <= kSmall;
                const bool anyWaiting = std::any_of(model.begin(), model.end(), [](const auto& e) { return e.second.wanted > 0; });
                std::vector<ServerBook::Id> victims;
                const bool granted = known && !(waits && anyWaiting) && bodyFits(id, bytes, victims);
                const auto room = book.reserve(id, bytes, now, mayWait, evicted);
                if (granted)
                {
                    check(room == ServerBook::Room::Granted && evicted == victims);
                    take(id, bytes, victims);
                }
                else if (waits && bytes <= kBudget + kRoom)
                {
                    check(room == ServerBook::Room::Waiting && evicted.empty());
                    found->second.wanted = bytes;
                    found->second.wantedSince = ++tick;
                }
                else
                {
                    check(room == ServerBook::Room::Refused && evicted.empty());
                }
                break;
            }
            case 3:
            {
                const bool queued = book.queue(id, lane, now);
                check(queued == (found != model.end() && found->second.state == State::Waiting));
                if (queued)
                {
                    found->second.state = State::Queued;
                    found->second.lane = lane;
                    found->second.queuedAt = now;
                    found->second.since = ++tick;
                }
                break;
            }
            case 4:
            {
                // The earliest queued request of the lane that is still within its deadline.
                ServerBook::Id first = 0;
                std::uint64_t since = UINT64_MAX;
                for (const auto& [candidate, m] : model)
                    if (m.state == State::Queued && m.lane == lane && !expired(m, now) && m.since < since)
                    {
                        first = candidate;
                        since = m.since;
                    }
                const auto taken = book.take(lane, now);
                check(taken.value_or(0) == first);
                if (taken)
                    model.at(*taken).state = State::Working;
                break;
            }
            case 5:
            {
                const bool wasQueued = found != model.end() && found->second.state == State::Queued;
                check(book.cancel(id) == wasQueued);
                if (wasQueued)
                    found->second.state = State::Working;
                break;
            }
            case 6:
                book.replied(id);
                if (found != model.end())
                {
                    found->second.held = 0;
                    found->second.reply = 0;
                }
                break;
            case 7:
                book.close(id);
                model.erase(id);
                break;
            case 8:
                now += std::chrono::milliseconds(argument * 20);
                break;
            case 9:
            {
                const std::size_t bytes = (argument % 16) * 100u + (argument >= 240 ? kReplies : 0u);
                // The replies unread longest make room, as many as it takes.
                std::size_t total = bytes;
                for (const auto& [other, m] : model)
                    total += m.reply;
                const std::size_t needed = bytes > 0 && total > kReplies ? total - kReplies : 0;
                std::size_t freed = 0;
                const auto victims = choose(
                    id, [](const Modelled& m) { return m.reply > 0; }, [](const Modelled& m) { return m.replySince; },
                    [&](const Modelled& m) {
                        if (freed >= needed)
                            return false;
                        freed += m.reply;
                        return true;
                    });
                const bool fits = found != model.end() && found->second.reply + bytes <= kReplies && freed >= needed;
                const bool room = book.replying(id, bytes, evicted);
                check(room == fits);
                check(room ? evicted == victims : evicted.empty());
                for (const ServerBook::Id victim : evicted)
                    model.erase(victim);
                if (room && bytes > 0)
                {
                    Modelled& m = model.at(id);
                    if (m.reply == 0)
                        m.replySince = ++tick;
                    m.reply += bytes;
                }
                break;
            }
            case 10:
            {
                // The waiting bodies that fit now, in the order they came; the first that does
                // not stops the rest.
                std::vector<ServerBook::Id> granted;
                std::vector<ServerBook::Id> victims;
                for (;;)
                {
                    const auto first = choose(
                        0, [](const Modelled& m) { return m.wanted > 0; }, [](const Modelled& m) { return m.wantedSince; },
                        [](const Modelled&) { return true; });
                    std::vector<ServerBook::Id> theirs;
                    if (first.empty() || !bodyFits(first.front(), model.at(first.front()).wanted, theirs))
                        break;
                    const std::size_t wanted = std::exchange(model.at(first.front()).wanted, 0);
                    take(first.front(), wanted, theirs);
                    victims.insert(victims.end(), theirs.begin(), theirs.end());
                    granted.push_back(first.front());
                }
                check(book.grantWaiting(now, evicted) == granted && evicted == victims);
                break;
            }
            case 12:
                // The reading of a body goes on, waiting for its caller or not.
                book.reading(id, (argument & 1) != 0, now);
                if (found != model.end())
                {
                    Modelled& m = found->second;
                    if (m.awaited)
                        m.callerWait += now - m.awaitedSince;
                    m.awaited = (argument & 1) != 0;
                    m.awaitedSince = now;
                }
                break;
            case 11:
            {
                const bool waiting = found != model.end() && found->second.wanted > 0;
                check(book.stopWaiting(id) == waiting);
                if (waiting)
                    found->second.wanted = 0;
                break;
            }
            default:
            {
                std::size_t queued = 0;
                for (auto& [candidate, m] : model)
                    if (m.state == State::Queued)
                    {
                        ++queued;
                        m.state = State::Working;
                    }
                check(book.cancelAll().size() == queued);
                break;
            }
        }

        std::size_t held = 0;
        std::size_t heldLarge = 0;
        std::size_t replies = 0;
        for (const auto& [known, m] : model)
        {
            check(book.state(known) == m.state);
            held += m.held;
            heldLarge += m.held > kSmall ? m.held : 0;
            replies += m.reply;
        }
        check(book.connections() == model.size() && model.size() <= kCap);
        check(book.heldBytes() == held && held <= kBudget + kRoom);
        check(book.heldLargeBytes() == heldLarge && heldLarge <= kBudget);
        check(book.replyBytes() == replies && replies <= kReplies);
        check(book.queued(0) + book.queued(1) <= model.size());
        check(book.waitingForRoom() == static_cast<std::size_t>(std::count_if(
                                           model.begin(), model.end(), [](const auto& e) { return e.second.wanted > 0; })));
    }
    return 0;
}
