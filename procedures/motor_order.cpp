#include "motor_order.h"

#include <algorithm>

namespace procedures {

std::array<int, 4> DrawMotorOrder(const std::function<unsigned()>& draw) {
    std::array<int, 4> order{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto taken = [&](int motor) {
            return std::find(order.begin(), order.begin() + i, motor) != order.begin() + i;
        };
        int motor = 1 + static_cast<int>(draw() % 4);
        // A source that keeps repeating taken motors (a badly fixed test
        // list) must not hang the station: after many tries take the first
        // free motor.
        for (int tries = 1; taken(motor); ++tries) {
            if (tries < 1000) {
                motor = 1 + static_cast<int>(draw() % 4);
            } else {
                for (motor = 1; taken(motor);) ++motor;
            }
        }
        order[i] = motor;
    }
    return order;
}

}  // namespace procedures
