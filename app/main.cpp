// Program entry: see program/program.h.
#include "program/program.h"

int main(int argc, char** argv) { return lumora::app::run_program(argc, argv); }
