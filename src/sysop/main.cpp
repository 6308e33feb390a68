// zelvorin-bank: the sysop's bank book of the door's USER.LST.
#include "sysop/bank.hpp"

int main(int argc, char** argv) { return run_bank(argc, argv); }
