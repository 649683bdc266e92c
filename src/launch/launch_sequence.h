#pragma once

// The player's main: adjusts the composition engine, then hands over to the application.
int runnerMain(int argc, char** argv);
