// The HTTP server's bookkeeping (service/ServerBook.h) under any order of events the fuzzer's
// bytes make up: connections opening, waiting, bodies arriving, requests queued, taken by
// workers, cancelled (a caller gone, a deadline, a stop), replied and closed, and a clock that
// moves. A plain model of each connection checks it after every event: the cap and the body
// budget hold, only connections waiting for a request make room (the one waiting longest
// first), a worker takes requests in their order and never one past its deadline, and a
// request is taken back only while it is queued.
//
// Input: pairs of bytes, an event (first byte) and its argument (second byte).
#include "service/ServerBook.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
using nemro::service::ServerBook;
using State = ServerBook::State;

constexpr std::size_t kCap = 6;
constexpr std::size_t kBudget = 1000;
constexpr auto kQueueTime = std::chrono::seconds(1);

struct Modelled
{
    State state = State::Waiting;
    std::size_t held = 0;
    int lane = 0;
    ServerBook::Clock::time_point queuedAt {};
    std::uint64_t since = 0;   // when it began to wait for a request, or was queued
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
    ServerBook book({ kCap, kBudget, kQueueTime });
    std::map<ServerBook::Id, Modelled> model;
    ServerBook::Clock::time_point now {};
    std::uint64_t tick = 0;
    ServerBook::Id next = 1;

    auto oldestWaiting = [&](ServerBook::Id except, bool holdingOnly) {
        ServerBook::Id oldest = 0;
        std::uint64_t since = UINT64_MAX;
        for (const auto& [id, m] : model)
            if (id != except && m.state == State::Waiting && (!holdingOnly || m.held > 0) && m.since < since)
            {
                oldest = id;
                since = m.since;
            }
        return oldest;
    };
    auto evict = [&](const std::vector<ServerBook::Id>& evicted, ServerBook::Id except, bool holdingOnly) {
        for (const ServerBook::Id victim : evicted)
        {
            check(victim == oldestWaiting(except, holdingOnly));
            model.erase(victim);
        }
    };

    for (std::size_t at = 0; at + 1 < size; at += 2)
    {
        const std::uint8_t event = data[at] % 10;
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
                const bool anyWaiting = oldestWaiting(0, false) != 0;
                const bool taken = book.open(opened, evicted);
                check(taken == (!full || anyWaiting));
                check(evicted.size() == (full && anyWaiting ? 1u : 0u));
                evict(evicted, opened, false);
                if (taken)
                    model[opened] = { State::Waiting, 0, 0, {}, ++tick };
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
                const std::size_t bytes = (argument % 16) * 100u + (argument >= 240 ? kBudget : 0u);
                const std::size_t before = found != model.end() ? found->second.held : 0;
                // Room when the budget has it, or bodies still arriving elsewhere can make it.
                std::size_t total = 0;
                std::size_t movable = 0;
                for (const auto& [other, m] : model)
                {
                    total += m.held;
                    if (other != id && m.state == State::Waiting)
                        movable += m.held;
                }
                const bool fits = found != model.end() && before + bytes <= kBudget
                                  && (total + bytes <= kBudget || movable >= total + bytes - kBudget);
                const bool room = book.reserve(id, bytes, evicted);
                check(room == fits);
                check(room || evicted.empty());
                evict(evicted, id, true);
                if (room)
                    model.at(id).held = before + bytes;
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
                    found->second.held = 0;
                break;
            case 7:
                book.close(id);
                model.erase(id);
                break;
            case 8:
                now += std::chrono::milliseconds(argument * 20);
                break;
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
        for (const auto& [known, m] : model)
        {
            check(book.state(known) == m.state);
            held += m.held;
        }
        check(book.connections() == model.size() && model.size() <= kCap);
        check(book.heldBytes() == held && held <= kBudget);
        check(book.queued(0) + book.queued(1) <= model.size());
    }
    return 0;
}
