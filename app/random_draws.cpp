#include "random_draws.h"

#include <utility>

namespace shell {

void RandomDraws::Seed(std::time_t seconds) {
    generator_.seed(static_cast<std::minstd_rand::result_type>(seconds));
    nextFixed_ = 0;
}

unsigned RandomDraws::Next() {
    if (fixed_.empty()) return static_cast<unsigned>(generator_());
    const unsigned draw = fixed_[nextFixed_ % fixed_.size()];
    ++nextFixed_;
    return draw;
}

void RandomDraws::UseFixed(std::vector<unsigned> draws) {
    fixed_ = std::move(draws);
    nextFixed_ = 0;
}

}  // namespace shell
