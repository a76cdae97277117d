// The station's random draws (for the Finger Movement test's motor order),
// and the seam that lets a test fix them.
#pragma once

#include <ctime>
#include <random>
#include <vector>

namespace shell {

class RandomDraws {
  public:
    // Seeds the generator (the standard minimal-standard engine) with the time
    // in seconds; two runs started within one second draw alike.
    void Seed(std::time_t seconds);
    // The next non-negative draw: from the generator, or from the fixed draws.
    unsigned Next();

    // For tests: draws come from this list, round and round, and seeding only
    // starts the list again. An empty list returns to the generator.
    void UseFixed(std::vector<unsigned> draws);

  private:
    std::minstd_rand generator_;
    std::vector<unsigned> fixed_;
    std::size_t nextFixed_ = 0;
};

}  // namespace shell
