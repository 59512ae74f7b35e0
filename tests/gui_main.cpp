// Entry point of the GUI test programs: a QApplication for the widgets,
// then GoogleTest. Run with QT_QPA_PLATFORM=offscreen (CTest sets it).

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
