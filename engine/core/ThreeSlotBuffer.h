#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace tvx
{
/** Hands the newest value of a plain record from one writer thread (the message thread) to
    one reader thread (an audio thread) without locks and without allocation.

    Three slots: the writer owns one, the reader owns one, and the third sits "between" them
    in `shared`, together with the fresh bit. A publish fills the writer's slot and swaps it
    into the middle; a take swaps the middle slot out only when it is fresh. Writer and reader
    therefore never touch the same slot, and several publishes between two takes leave only
    the newest one for the reader. */
template <typename T>
class ThreeSlotBuffer
{
public:
    static_assert (std::is_trivially_copyable_v<T>, "ThreeSlotBuffer copies records bitwise");

    explicit ThreeSlotBuffer (const T& initial)
        : slots { initial, initial, initial }
    {
    }

    ThreeSlotBuffer (const ThreeSlotBuffer&) = delete;
    ThreeSlotBuffer& operator= (const ThreeSlotBuffer&) = delete;

    /** Writer side only. */
    void publish (const T& value)
    {
        slots[(std::size_t) writeIndex] = value;
        // Release hands the slot contents to the reader; acquire makes sure the reader has
        // finished with the slot we get back before we overwrite it next time.
        writeIndex = shared.exchange (writeIndex | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** Reader side only: true when a value was published that has not been taken yet. */
    bool hasFresh() const noexcept { return (shared.load (std::memory_order_acquire) & freshBit) != 0; }

    /** Reader side only: the newest published value (the same one again when nothing new came). */
    T& takeNewest() noexcept
    {
        if (hasFresh())
            readIndex = shared.exchange (readIndex, std::memory_order_acq_rel) & indexMask;

        return slots[(std::size_t) readIndex];
    }

private:
    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;

    std::array<T, 3> slots;
    std::atomic<int> shared { 1 };
    int writeIndex = 0;
    int readIndex = 2;
};
} // namespace tvx
