// The seed of the random-number generator, shared by srand, rand and the
// start-up seeding. The generator is the C library's srandom/random pair.
#pragma once

#include "core/cell.h"

// The seed in use: the number 1 before any seeding, a number after every
// seeding. srand returns a copy of it before it reseeds.
extern Cell random_seed;

// srand(x): x becomes the seed and the generator is seeded from it.
void seed_random(double seed);

// srand() without an argument: the current calendar time becomes the seed.
// Start-up seeds this way, so every run starts from a time-based seed unless
// `-W random=N` seeds it again.
void seed_random_from_clock();
