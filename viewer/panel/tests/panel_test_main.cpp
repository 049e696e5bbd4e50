// The panel's suites need one QApplication for the whole process.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication takes the user's locale for numbers; the expected texts here use a full stop.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
