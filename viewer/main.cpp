// Halvex, the ZQ880 viewer.
#include "shell/viewer_app.h"

int main(int argc, char** argv) { return halvex::RunHalvex(argc, argv); }
