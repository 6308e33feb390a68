/// The door's entry: one caller's visit from the drop file to the farewell line.
#pragma once

/// Runs the visit for the command line; returns the exit status.
int run_door(int argc, char** argv);
