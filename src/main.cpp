#include "launch/launch_sequence.h"

int main(int argc, char** argv) { return runnerMain(argc, argv); }
