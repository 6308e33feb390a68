// Zelvorin: a BBS door that banks a caller's online time.
#include "door/visit.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) { console_exit(run_door(argc, argv)); }
