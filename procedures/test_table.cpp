#include "test_table.h"

#include "procedures.h"
#include "tests.h"

namespace procedures {

void FillTestTable(TestTable& tests) {
    tests.procs = {};
    const auto put = [&](const catalogue::TestInfo& test, TestProc proc) {
        tests.procs[static_cast<std::size_t>(test.slot)] = proc;
    };
    put(catalogue::kFingerMovement, FingerMovementTest);
    put(catalogue::kCableTension, CableTensionTest);
    put(catalogue::kStrainGages, StrainGagesTest);
    put(catalogue::kVibrationGrasp, VibrationGraspTest);
    put(catalogue::kMultiAxis, MultiAxisTest);
    put(catalogue::kEncoderSlipGrasp, EncoderSlipGraspTest);
    put(catalogue::kEncoderSlipSpread, EncoderSlipSpreadTest);
    put(catalogue::kFingerprint, FingerprintTest);
    put(catalogue::kAfterFreezer, AfterFreezerTest);
    put(catalogue::kParameterCheck, ParameterCheckTest);
}

}  // namespace procedures
