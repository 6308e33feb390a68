/// The door's entry: one caller's visit from the drop file to the farewell line.
#pragma once

/// Runs the command line: a visit, or one of the sysop's commands. Returns the exit status.
int run_door(int argc, char** argv);
