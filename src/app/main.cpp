#include "src/app/startup.h"

int main(int argc, char** argv) { return qv::app::app_main(argc, argv); }
