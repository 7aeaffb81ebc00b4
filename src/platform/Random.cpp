/*
 * Keeps the one shared generator state and steps it on each draw.
 */
#include "Random.h"

std::uint32_t RandomState = 0;

std::int32_t RandomBelow(std::int32_t n) {
    RandomState = RandomState * 0x08088405u + 1u;
    return static_cast<std::int32_t>((std::uint64_t(RandomState) * std::uint32_t(n)) >> 32);
}
