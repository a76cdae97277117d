#include "test_logs.h"

namespace catalogue {

SectionReader ReaderOf(const TestInfo& test) {
    switch (test.slot) {
        case kFingerMovement.slot:
            return ReadFingerMovement;
        case kCableTension.slot:
            return ReadCableTension;
        case kStrainGages.slot:
            return ReadStrainGages;
        case kVibrationGrasp.slot:
            return ReadVibrationGrasp;
        case kMultiAxis.slot:
        case kAfterFreezer.slot:
            return ReadMultiAxis;
        case kEncoderSlipGrasp.slot:
            return ReadEncoderSlipGrasp;
        case kEncoderSlipSpread.slot:
            return ReadEncoderSlipSpread;
        case kParameterCheck.slot:
            return ReadParameterCheck;
        default:
            return nullptr;
    }
}

}  // namespace catalogue
