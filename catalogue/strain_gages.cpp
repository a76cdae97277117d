#include "strain_gages.h"

namespace catalogue {

std::string StrainTableHeader() {
    std::string header;
    for (int grams : kStrainForces) header += "\t" + std::to_string(grams) + "g";
    return header;
}

std::string StrainCellName(int finger, std::size_t force) {
    return "F" + std::to_string(finger) + " " + std::to_string(kStrainForces[force]) + "g";
}

}  // namespace catalogue
