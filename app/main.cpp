// Program entry: see program/program.h.
#include "program/program.h"
#include "startup/process_exit.h"

int main(int argc, char** argv) { lumora::app::end_process(lumora::app::run_program(argc, argv)); }
