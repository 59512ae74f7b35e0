#include "pages/test/servotest.h"

// Placeholder bodies; the robot-mode handlers replace them.
void ServoTest::OnModeSet() {}
void ServoTest::OnGoalScroll() {}
void ServoTest::OnTorqueToggle() {}
void ServoTest::OnRobotStart() {}
void ServoTest::OnStatusTimer() {}
bool ServoTest::OnRobotTick() { return false; }
int ServoTest::ReadStatusBlock() { return -1; }
int ServoTest::ReadAngleLimits() { return 0; }
void ServoTest::ComputeTravelSpeed() {}
QString ServoTest::RpmText(int32_t rpm, bool) { return QString::number(rpm); }
QString ServoTest::SecPer60Text(float secPer60) { return QString::number(secPer60, 'f', 2); }
void ServoTest::PostToUi(std::function<void()> update) { update(); }
