#include "pages/test/servotest.h"

// Placeholder bodies; the Sweep/Step and signal handlers replace them.
void ServoTest::OnAutoModeChanged() {}
void ServoTest::OnAutoStart() {}
void ServoTest::OnAutoTimer() {}
void ServoTest::OnSignalSet() {}
void ServoTest::OnFailSafeTest() {}
