// Zelvorin: a BBS door that banks a caller's online time.
#include "door/visit.hpp"

int main(int argc, char** argv) { return run_door(argc, argv); }
