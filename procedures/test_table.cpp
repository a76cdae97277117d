#include "test_table.h"

#include "procedures.h"

namespace procedures {

void FillTestTable(TestTable& tests) {
    tests.procs = {nullptr,
                   FingerMovementTest,
                   CableTensionTest,
                   StrainGagesTest,
                   VibrationGraspTest,
                   MultiAxisTest,
                   EncoderSlipGraspTest,
                   EncoderSlipSpreadTest,
                   FingerprintTest,
                   AfterFreezerTest,
                   ParameterCheckTest};
}

}  // namespace procedures
