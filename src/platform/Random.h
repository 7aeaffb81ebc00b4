#pragma once
// The runtime's pseudo-random generator: one 32-bit state, never reseeded, so every run draws
// the same sequence.

#include <cstdint>

extern std::uint32_t RandomState;

// A number in [0, n): the state steps as state * 0x08088405 + 1, and the result is the upper
// 32 bits of the 64-bit product state * n.
std::int32_t RandomBelow(std::int32_t n);
