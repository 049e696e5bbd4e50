#include "shell/viewer_app.h"

#include <QApplication>

namespace halvex {

int RunHalvex(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}

}  // namespace halvex
